// The question bank inside the study page: the rules a publisher's bank must
// keep, checked on the page that ships, on small banks that each break one
// rule, and against what the page itself loads in the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/page_run.h"
#include "tests/support/test_files.h"

namespace quillora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path fixtures() { return fs::path(QUILLORA_SOURCE_DIR) / "tests" / "shell" / "page_fixtures"; }

using test::read_text;

// The text of the one <script type="application/json" id="question-bank">
// element, or a description of what is wrong with the page's blocks.
struct Block {
    std::string text, problem;
};

Block bank_block(const std::string& html) {
    static const std::regex open(R"re(<script\b([^>]*)>)re", std::regex::icase);
    static const std::regex id(R"re(\bid\s*=\s*["']question-bank["'])re");
    static const std::regex type(R"re(\btype\s*=\s*["']application/json["'])re", std::regex::icase);
    std::vector<Block> found;
    for (std::sregex_iterator m(html.begin(), html.end(), open), stop; m != stop; ++m) {
        std::string attrs = (*m)[1];
        if (!std::regex_search(attrs, id)) continue;
        std::size_t body = m->position() + m->length();
        std::size_t end = html.find("</script", body);
        if (end == std::string::npos) return {"", "the bank's script element is not closed"};
        if (!std::regex_search(attrs, type)) return {"", "the bank's script element is not of type application/json"};
        found.push_back({html.substr(body, end - body), ""});
    }
    if (found.size() != 1) return {"", "expected one question-bank block, found " + std::to_string(found.size())};
    return found[0];
}

bool has_text(const json& j, const char* key) {
    if (!j.contains(key) || !j[key].is_string()) return false;
    const std::string& s = j[key].get_ref<const std::string&>();
    return s.find_first_not_of(" \t\r\n") != std::string::npos;
}

// Everything that breaks the bank's rules; empty for a good bank.
std::vector<std::string> bank_problems(const json& bank) {
    std::vector<std::string> p;
    if (!bank.is_object()) return {"the bank is not an object"};
    std::set<std::string> subjects, used;
    if (!bank.contains("subjects") || !bank["subjects"].is_array() || bank["subjects"].empty()) {
        p.push_back("no subjects");
    } else {
        for (const json& s : bank["subjects"]) {
            if (!s.is_object() || !has_text(s, "id")) { p.push_back("a subject without an id"); continue; }
            std::string id = s["id"];
            if (!subjects.insert(id).second) p.push_back("subject " + id + " given twice");
            if (!has_text(s, "name")) p.push_back("subject " + id + " has no name");
        }
    }
    std::set<std::string> ids;
    std::size_t count = 0;
    if (!bank.contains("questions") || !bank["questions"].is_array() || bank["questions"].empty()) {
        p.push_back("no questions");
    } else {
        count = bank["questions"].size();
        for (const json& q : bank["questions"]) {
            if (!q.is_object() || !has_text(q, "id")) { p.push_back("a question without an id"); continue; }
            std::string id = q["id"];
            if (!ids.insert(id).second) p.push_back("question id " + id + " given twice");
            if (!has_text(q, "subject") || !subjects.count(q["subject"].get<std::string>()))
                p.push_back("question " + id + " names no known subject");
            else used.insert(q["subject"].get<std::string>());
            for (const char* key : {"text", "explanation"})
                if (!has_text(q, key)) p.push_back("question " + id + " has no " + key);
            if (q.contains("source") && !has_text(q, "source")) p.push_back("question " + id + " has an empty source");
            const json* options = q.contains("options") ? &q["options"] : nullptr;
            if (!options || !options->is_array() || options->size() != 4) {
                p.push_back("question " + id + " does not have exactly four options");
            } else {
                for (const json& o : *options)
                    if (!o.is_string() || o.get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos)
                        p.push_back("question " + id + " has an empty option");
            }
            if (!q.contains("answer") || !q["answer"].is_number_integer() || q["answer"].get<int>() < 0 ||
                q["answer"].get<int>() > 3)
                p.push_back("question " + id + " has no answer from 0 to 3");
        }
    }
    for (const std::string& s : subjects)
        if (!used.count(s)) p.push_back("subject " + s + " has no question");
    const json* exam = bank.contains("exam") ? &bank["exam"] : nullptr;
    if (!exam || !exam->is_object()) {
        p.push_back("no exam settings");
    } else {
        const json& e = *exam;
        if (!e.contains("questions") || !e["questions"].is_number_integer() || e["questions"].get<long>() < 1 ||
            e["questions"].get<std::size_t>() > count)
            p.push_back("the exam's question count is not from 1 to the number of questions");
        if (!e.contains("minutes") || !e["minutes"].is_number_integer() || e["minutes"].get<long>() < 1)
            p.push_back("the exam has no time limit in whole minutes");
    }
    if (bank.contains("sample") && !bank["sample"].is_boolean()) p.push_back("sample is not true or false");
    return p;
}

std::vector<std::string> page_bank_problems(const std::string& html) {
    Block b = bank_block(html);
    if (!b.problem.empty()) return {b.problem};
    json bank = json::parse(b.text, nullptr, false);
    if (bank.is_discarded()) return {"the bank is not valid JSON"};
    return bank_problems(bank);
}

std::string page_with(const std::string& bank) {
    return "<!DOCTYPE html><html><head><title>Quillora</title></head><body>"
           "<script type=\"application/json\" id=\"question-bank\">" + bank + "</script>"
           "<script>var APP_VER = \"1.0.7\";</script></body></html>";
}

TEST(PageBank, ShippedBankKeepsTheRules) {
    std::string html = read_text(fs::path(QUILLORA_SOURCE_DIR) / "app" / "index.html");
    EXPECT_EQ(page_bank_problems(html), std::vector<std::string>{});
    json bank = json::parse(bank_block(html).text);
    // The sample content that ships: at least 60 questions in at least 6
    // subjects, marked as sample content.
    EXPECT_GE(bank["questions"].size(), 60u);
    EXPECT_GE(bank["subjects"].size(), 6u);
    EXPECT_EQ(bank["sample"], true);
    // The answers are spread over the four places, not always the same one.
    std::set<int> places;
    for (const json& q : bank["questions"]) places.insert(q["answer"].get<int>());
    EXPECT_EQ(places.size(), 4u);
}

TEST(PageBank, RefusesBanksThatBreakARule) {
    ASSERT_EQ(page_bank_problems(page_with(read_text(fixtures() / "bank_good.json"))), std::vector<std::string>{});
    struct Case {
        const char* file;
        const char* problem;
    };
    const Case cases[] = {
        {"bank_repeated_id.json", "question id a-1 given twice"},
        {"bank_three_options.json", "question a-1 does not have exactly four options"},
        {"bank_five_options.json", "question b-1 does not have exactly four options"},
        {"bank_answer_out_of_range.json", "question a-1 has no answer from 0 to 3"},
        {"bank_answer_as_text.json", "question a-1 has no answer from 0 to 3"},
        {"bank_unused_subject.json", "subject c has no question"},
        {"bank_unknown_subject.json", "question a-2 names no known subject"},
        {"bank_blank_explanation.json", "question a-2 has no explanation"},
        {"bank_empty_option.json", "question a-1 has an empty option"},
        {"bank_missing_text.json", "question b-1 has no text"},
        {"bank_empty_subject_name.json", "subject b has no name"},
        {"bank_exam_too_long.json", "the exam's question count is not from 1 to the number of questions"},
        {"bank_no_exam.json", "no exam settings"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got = page_bank_problems(page_with(read_text(fixtures() / c.file)));
        EXPECT_EQ(got, std::vector<std::string>{c.problem}) << c.file;
    }
    std::string good = read_text(fixtures() / "bank_good.json");
    EXPECT_EQ(page_bank_problems(page_with("{\"subjects\": [")), std::vector<std::string>{"the bank is not valid JSON"});
    EXPECT_EQ(page_bank_problems("<html><script>var APP_VER = \"1\";</script></html>"),
              std::vector<std::string>{"expected one question-bank block, found 0"});
    EXPECT_EQ(page_bank_problems(page_with(good) + page_with(good)),
              std::vector<std::string>{"expected one question-bank block, found 2"});
    EXPECT_EQ(page_bank_problems("<script id=\"question-bank\">" + good + "</script>"),
              std::vector<std::string>{"the bank's script element is not of type application/json"});
}

// The page reads the same block: every question of the shipped bank is offered.
TEST(PageBank, PageLoadsTheWholeBank) {
    json bank = json::parse(bank_block(read_text(test::built_page_path())).text);
    test::PageRun run = test::run_page({.evals = {R"JS(JSON.stringify({
        options: Array.prototype.map.call(document.querySelectorAll("#subject-filter option"),
                                          function (o) { return o.value + " " + o.textContent; }),
        sample: !document.getElementById("practice-sample").hidden}))JS"}});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.results.size(), 1u) << run.out;
    std::vector<std::string> expected = {"all כל הנושאים (" + std::to_string(bank["questions"].size()) + ")"};
    for (const json& s : bank["subjects"]) {
        int n = 0;
        for (const json& q : bank["questions"]) n += q["subject"] == s["id"];
        expected.push_back(s["id"].get<std::string>() + " " + s["name"].get<std::string>() + " (" + std::to_string(n) + ")");
    }
    EXPECT_EQ(run.results[0]["options"], json(expected));
    EXPECT_EQ(run.results[0]["sample"], true);
    EXPECT_EQ(test::console_errors(run.err), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillora
