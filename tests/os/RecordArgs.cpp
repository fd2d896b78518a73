// record-args: a stand-in for a launched program. Writes its arguments after the first, one a line,
// to the file named by the first, and a few lines (starting with '#') on how it was started: on
// Linux its input, session and descriptors, on Windows how it was shown and its folder. The file appears complete or not at all (written aside, then renamed).
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif
#if defined(__linux__)
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const std::string target = argv[1];
    const std::string aside = target + ".part";
    std::FILE* out = std::fopen(aside.c_str(), "wb");
    if (out == nullptr)
        return 3;
    for (int i = 2; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
#if defined(__linux__)
    struct stat input {};
    struct stat null {};
    const bool stdinIsNull = fstat(0, &input) == 0 && stat("/dev/null", &null) == 0 &&
                             S_ISCHR(input.st_mode) && input.st_rdev == null.st_rdev;
    std::fprintf(out, "#stdin-null %d\n", stdinIsNull ? 1 : 0);
    std::fprintf(out, "#sid %ld\n", static_cast<long>(getsid(0)));
    // Descriptors beyond the standard three, apart from the listing's own and the output file.
    int extra = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != dirfd(dir) && fd != fileno(out))
                ++extra;
        }
        closedir(dir);
    }
    std::fprintf(out, "#extra-fds %d\n", extra);
#endif
#if defined(_WIN32)
    // How the shell was asked to show the program, and where it started it.
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    std::fprintf(out, "#show %d\n", (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : -1);
    char directory[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, directory);
    std::fprintf(out, "#cwd %s\n", directory);
#endif
    if (std::fclose(out) != 0)
        return 4;
    return std::rename(aside.c_str(), target.c_str()) == 0 ? 0 : 5;
}
