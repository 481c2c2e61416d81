// The page's file URL, for both path forms.
#include "base/file_url.h"

#include <gtest/gtest.h>

#include "base/failure.h"

namespace quillora {
namespace {

// Each row pins the exact URL, so the table settles for each system which bytes stay, which become
// %XX and which act as separators.
TEST(FileUrl, EncodesEachSystemsAbsolutePaths) {
    struct Case {
        // The system is an argument rather than the host's own, so the Windows rows are checked on
        // whatever machine runs the test.
        System system;
        std::string path;
        std::string url;
    };
    // A backslash is an ordinary name byte for "other" and becomes %5C, but a separator for
    // "windows" and becomes "/". A drive path has an empty host, hence three slashes before "C:",
    // while in "\\server\share" the server takes the host's place after two. The "\\?\" prefix is
    // dropped.
    const Case cases[] = {
        {System::other, "/usr/share/quillora/app/index.html", "file:///usr/share/quillora/app/index.html"},
        {System::other, "/home/x/Dunmarrow Vesk/index.html", "file:///home/x/Dunmarrow%20Vesk/index.html"},
        // Characters that would end the path or start a query or fragment.
        {System::other, "/a/100%/#1?;x=y&z", "file:///a/100%25/%231%3F%3Bx%3Dy%26z"},
        // UTF-8 byte by byte, upper-case digits; "~" "-" "." "_" stay.
        {System::other, "/שלום/~a-b_c.d", "file:///%D7%A9%D7%9C%D7%95%D7%9D/~a-b_c.d"},
        {System::mac, "/Applications/Quillora.app/Contents/Resources/app/index.html",
         "file:///Applications/Quillora.app/Contents/Resources/app/index.html"},
        {System::other, "/a\\b", "file:///a%5Cb"},
        {System::windows, "C:\\a b\\index.html", "file:///C:/a%20b/index.html"},
        {System::windows, "c:/Users/נעמה/app/index.html", "file:///c:/Users/%D7%A0%D7%A2%D7%9E%D7%94/app/index.html"},
        {System::windows, "C:\\a%OS%b\\x&y^z.html", "file:///C:/a%25OS%25b/x%26y%5Ez.html"},
        {System::windows, "\\\\server\\share\\app\\index.html", "file://server/share/app/index.html"},
        {System::windows, "\\\\?\\C:\\long\\index.html", "file:///C:/long/index.html"},
        {System::windows, "\\\\?\\UNC\\server\\share\\index.html", "file://server/share/index.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_url(c.path, c.system), c.url);
    }
}

// "C:index.html" depends on the drive's current folder, "\app\x" on the current drive, and
// "\\server" names no share, so none of them fixes one place.
TEST(FileUrl, RefusesPathsThatAreNotAbsolute) {
    const std::pair<System, const char*> cases[] = {
        {System::other, ""},           {System::other, "app/index.html"}, {System::windows, "C:index.html"},
        {System::windows, "\\app\\x"}, {System::windows, "app\\x"},       {System::windows, "\\\\server"},
        {System::windows, ""},
    };
    for (const auto& [system, path] : cases) {
        SCOPED_TRACE(path);
        try {
            // Reaching the line after the call means nothing was thrown; ADD_FAILURE records that
            // and lets the loop go on.
            file_url(path, system);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& f) {
            EXPECT_EQ(f.kind, FILE_ERROR);
            EXPECT_NE(f.message.find("not an absolute path"), std::string::npos) << f.message;
        }
    }
}

TEST(FileUrl, OfAHostPathIsItsUtf8Form) {
    EXPECT_EQ(file_url(std::filesystem::path("/tmp/a b/index.html")), "file:///tmp/a%20b/index.html");
}

}  // namespace
}  // namespace quillora
