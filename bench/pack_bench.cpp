// Packing a class: the packer's peak memory and time for 100 and 1,000
// Windows builds (copies of one, under other names), against one deflate of
// the DLL that every archive holds.
//
//   login_check_pack_bench [WINDOWS_DELIVERY]
//     WINDOWS_DELIVERY  a folder with a Windows build and its DLL (default
//                       build/windows/delivery of the source tree)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "measure.h"

namespace {

namespace fs = std::filesystem;
using bench::must;

}  // namespace

int main(int argc, char** argv) {
  std::string delivery =
      argc > 1 ? argv[1] : std::string(LOGIN_CHECK_SOURCE_DIR) + "/build/windows/delivery";
  std::string dll = delivery + "/libcrypto-3-x64.dll";
  std::string build;
  if (fs::is_directory(delivery)) {
    for (const auto& entry : fs::directory_iterator(delivery))
      if (entry.path().extension() == ".exe") build = entry.path();
  }
  if (build.empty() || !fs::exists(dll)) {
    std::printf("(no Windows delivery at %s: build it with cmake --workflow --preset windows)\n",
                delivery.c_str());
    return 0;
  }
  std::string work = fs::temp_directory_path() / "login_check_pack_bench";
  fs::remove_all(work);
  std::printf("login_check pack benchmark: %s (%ju bytes) and its DLL (%ju bytes)\n\n",
              fs::path(build).filename().c_str(), fs::file_size(build), fs::file_size(dll));

  // The DLL's deflate alone, as the packer does it (zlib's default level).
  double deflate = 1e9;
  for (int i = 0; i < 3; ++i) {
    bench::Usage one = bench::measure({"gzip", "-6", "-c", dll});
    must(one, "gzip");
    deflate = std::min(deflate, one.wall);
  }
  std::printf("| %-9s | %9s | %11s | %14s | %20s |\n", "builds", "wall", "peak memory",
              "per archive", "against one deflate");
  std::printf("|-----------|-----------|-------------|----------------|----------------------|\n");
  for (std::size_t builds : {std::size_t{100}, std::size_t{1000}}) {
    std::string in = work + "/delivery-" + std::to_string(builds);
    fs::create_directories(in);
    fs::copy_file(dll, in + "/libcrypto-3-x64.dll");
    for (std::size_t i = 0; i < builds; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/s_%04zu.exe", i);
      fs::create_hard_link(build, in + name);
    }
    std::string out = work + "/out-" + std::to_string(builds);
    bench::Usage usage =
        bench::measure({LOGIN_CHECK_TOOLS_DIR "/login_check_pack", "--delivery", in, "--out", out});
    must(usage, "packing");
    double per = usage.wall / static_cast<double>(builds);
    std::printf("| %9zu | %7.2f s | %8.1f MB | %11.1f ms | %20.2f |\n", builds, usage.wall,
                static_cast<double>(usage.peak_rss_kb) / 1024, per * 1000, per / deflate);
    std::fflush(stdout);
    fs::remove_all(in);
    fs::remove_all(out);
  }
  std::printf("\none deflate of the DLL (gzip -6, best of three): %.1f ms\n", deflate * 1000);
  fs::remove_all(work);
  return 0;
}
