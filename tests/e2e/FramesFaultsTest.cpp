// The headless runner on an unlucky machine: every write that fails is reported and fails the
// run, and a demo short of memory leaves the runner able to finish and say so.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
    std::string output;  // standard error, and standard output unless redirected
    int status = -1;     // as wait() gives it
};

Outcome Frames(const std::string& args, const std::string& prefix = {}, const std::string& redirect = " 2>&1")
{
    Outcome o;
    const std::string command =
        prefix + std::string(MORVATH_BINARY_DIR) + "/tools/morvath-frames --ticks 2 " + args + redirect;
    FILE* pipe = popen(("sh -c '" + command + "'").c_str(), "r");
    if (!pipe)
        return o;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        o.output.append(buf, n);
    o.status = pclose(pipe);
    return o;
}

bool ExitedWith(const Outcome& o, int code) { return WIFEXITED(o.status) && WEXITSTATUS(o.status) == code; }

TEST(FramesFaults, EveryFailedWriteIsReportedAndFailsTheRun)
{
    const Outcome full = Frames("--shot last:/dev/full");
    EXPECT_TRUE(ExitedWith(full, 1)) << full.output;
    EXPECT_NE(full.output.find("cannot write /dev/full"), std::string::npos) << full.output;

    const Outcome missing = Frames("--shot last:/nonexistent-folder/frame.png");
    EXPECT_TRUE(ExitedWith(missing, 1)) << missing.output;
    EXPECT_NE(missing.output.find("cannot write /nonexistent-folder/frame.png"), std::string::npos) << missing.output;

    const Outcome out = Frames("", "", " 2>&1 >/dev/full");
    EXPECT_TRUE(ExitedWith(out, 1)) << out.output;
    EXPECT_NE(out.output.find("cannot write the standard output"), std::string::npos) << out.output;

    const Outcome fine = Frames("--shot last:/dev/null");
    EXPECT_TRUE(ExitedWith(fine, 0)) << fine.output;
}

#if defined(__SANITIZE_ADDRESS__)
#define MORVATH_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVATH_UNDER_ASAN 1
#endif
#endif

// The sizes of the font caches' files a program may write (the system's, run as root, and the
// user's).
std::map<std::string, std::uintmax_t> FontCaches()
{
    namespace fs = std::filesystem;
    std::map<std::string, std::uintmax_t> files;
    const char* home = std::getenv("HOME");
    for (const fs::path& dir : {fs::path("/var/cache/fontconfig"), fs::path(home ? home : "/nonexistent") / ".cache/fontconfig"}) {
        std::error_code e;
        for (const fs::directory_entry& f : fs::directory_iterator(dir, e)) {
            std::error_code fe;
            files[f.path().string()] = f.file_size(fe);
        }
    }
    return files;
}

// Under a small address space the demo's display cannot be made ("std::bad_alloc." in its error
// box); the runner's own bookkeeping must not fail after it. Where exactly memory runs out
// depends on the machine and the run, so the limit sweeps the range where it does: at every one
// the runner ends by itself (a report of its own, "out of memory", at worst), never by abort.
// Short of memory, the font library fails to read its caches, scans the fonts again, fails that
// too and writes the empty result into the first cache folder it may write: run as root, the
// system's, and every program's text turns into boxes. So the limited runs get a cache folder of
// their own.
TEST(FramesFaults, ADemoShortOfMemoryLeavesTheRunnerItsOwn)
{
#ifdef MORVATH_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "morvath-fonts-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const fs::path config = fs::path(dir) / "fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                             "<fontconfig>\n  <cachedir>" << (fs::path(dir) / "cache").string() << "</cachedir>\n"
                             "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n</fontconfig>\n";
    const std::map<std::string, std::uintmax_t> caches = FontCaches();
    int demoShort = 0;
    // Steps of 1000 KB: the toolkit's own start-up gives up within bands narrower than 4000.
    for (int kb = 84000; kb <= 140000; kb += 1000) {
        const Outcome o = Frames("--ticks 3", "FONTCONFIG_FILE=" + config.string() + "; export FONTCONFIG_FILE; ulimit -v " +
                                                  std::to_string(kb) + "; exec ");
        if (WIFEXITED(o.status) && WEXITSTATUS(o.status) == 127)
            continue;  // too little to load the libraries at all
        // A shell reports a signal's end as 128 + the signal.
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) < 128)
            << kb << " KB: status " << o.status << "\n" << o.output;
        demoShort += o.output.find("std::bad_alloc.") != std::string::npos;
    }
    EXPECT_GT(demoShort, 0) << "no limit left the demo short of memory";
    // Another program may bring a cache up to date meanwhile; none may lose its fonts.
    const std::map<std::string, std::uintmax_t> after = FontCaches();
    for (const auto& [file, size] : caches) {
        const auto now = after.find(file);
        EXPECT_TRUE(now != after.end() && now->second >= size)
            << file << ": " << size << " bytes before, " << (now == after.end() ? 0 : now->second) << " after";
    }
    std::error_code e;
    fs::remove_all(dir, e);
}

}  // namespace
