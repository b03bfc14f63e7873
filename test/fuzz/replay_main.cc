// Runs a fuzz target on every file of the directories (or the files) given,
// without libFuzzer, so that compilers without it replay the corpus as a test.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(__wasi__)
// WASI has neither signals nor, in libc++, std::filesystem: a directory is
// listed through POSIX calls, and abort() traps, after which the runner
// (scripts/wasi-run.js) names the file.
#include <dirent.h>
#include <sys/stat.h>
#else
#include <csignal>
#include <filesystem>
#include <system_error>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

enum class Kind { Missing, File, Directory };

#if defined(__wasi__)
Kind kind_of(const std::string& path) {
  struct stat s {};
  if (stat(path.c_str(), &s) != 0) return Kind::Missing;
  return S_ISDIR(s.st_mode) ? Kind::Directory : S_ISREG(s.st_mode) ? Kind::File : Kind::Missing;
}

void add_files_of(const std::string& dir, std::vector<std::string>& inputs) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    const std::string path = dir + "/" + e->d_name;
    if (kind_of(path) == Kind::File) inputs.push_back(path);
  }
  closedir(d);
}
#else
namespace fs = std::filesystem;

Kind kind_of(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return Kind::Directory;
  return fs::is_regular_file(path, ec) ? Kind::File : Kind::Missing;
}

void add_files_of(const std::string& dir, std::vector<std::string>& inputs) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) inputs.push_back(e.path().string());
}
#endif

#if !defined(__wasi__)
void say(const char* s) {
  const ssize_t written = write(2, s, std::strlen(s));
  static_cast<void>(written);
}
#endif

}  // namespace

// The file being run, named on stderr if the target aborts on it; under WASI
// by the runner, which finds it by this name (the build exports it).
extern "C" char replay_current_input[4096];
char replay_current_input[4096];

#if !defined(__wasi__)
extern "C" void name_input(int) {
  say("replay: failing input: ");
  say(replay_current_input);
  say("\n");
}
#endif

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const Kind kind = kind_of(argv[i]);
    if (kind == Kind::Directory) {
      add_files_of(argv[i], inputs);
    } else if (kind == Kind::File) {
      inputs.emplace_back(argv[i]);
    } else {
      std::fprintf(stderr, "replay: no such file or directory: %s\n", argv[i]);
      return 2;
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "replay: no inputs (usage: %s CORPUS_DIR_OR_FILE...)\n", argv[0]);
    return 2;
  }
  std::sort(inputs.begin(), inputs.end());
#if !defined(__wasi__)
  std::signal(SIGABRT, name_input);
#endif
  for (const std::string& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
      return 2;
    }
    std::snprintf(replay_current_input, sizeof replay_current_input, "%s", path.c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replayed %zu inputs\n", inputs.size());
  return 0;
}
