// libgcrypt must be set up once per process before its first use, by
// whichever thread comes first.
#pragma once

namespace quillora {

void gcrypt_ready();

}  // namespace quillora
