// The libcrypto DLL a Windows build needs beside its .exe: handed out with
// it, and run beside it when a student hands the build back.
#pragma once

namespace login_check {

inline constexpr char kWindowsDll[] = "libcrypto-3-x64.dll";

}  // namespace login_check
