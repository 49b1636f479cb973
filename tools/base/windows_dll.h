// The libcrypto DLL a Windows build needs beside its .exe: handed out with
// it, and run beside it when a student hands the build back.
#pragma once

namespace login_check {

inline constexpr char kWindowsDll[] = "libcrypto-3-x64.dll";

// The libcrypto a Linux build loads by name, from the system; a student's
// handed back beside the build is run in its place, as the DLL is.
inline constexpr char kLinuxCrypto[] = "libcrypto.so.3";

}  // namespace login_check
