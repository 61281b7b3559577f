// Each case's processor-seconds, for finding a dear one: with QUVEL_CASE_CPU_USAGE naming the
// processor-accounting file of the run's group (scripts/wine-run sets it under QUVEL_PROFILE_DIR) and
// QUVEL_CASE_CPU_OUT a file to add to, every case adds a line "seconds entry case". The group holds
// the program, its wineserver, desktop and display, so a case's Wine and X work count with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class CaseCpu : public testing::EmptyTestEventListener {
public:
    CaseCpu(const char *usage, const char *out, const char *entry) : usage(usage), out(out), entry(entry) {}

private:
    // Nanoseconds so far, or -1 where the file cannot be read.
    long long Read() const
    {
        FILE *file = std::fopen(usage.c_str(), "rb");
        if (!file)
            return -1;
        char text[64] = {};
        size_t got = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        return got ? std::atoll(text) : -1;
    }
    // The time between cases (a fixture's shared set-up or tear-down, the environments') is written
    // as a line of its own, named for where it fell.
    void Since(const std::string &what)
    {
        long long now = Read();
        if (last >= 0 && now >= last)
            Write(now - last, what);
        last = now;
    }
    void Write(long long ns, const std::string &what) const
    {
        if (FILE *file = std::fopen(out.c_str(), "ab")) {
            std::fprintf(file, "%.2f %s %s\n", ns / 1e9, entry.c_str(), what.c_str());
            std::fclose(file);
        }
    }
    void OnTestProgramStart(const testing::UnitTest &) override { last = Read(); }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest &) override { Since("(environments set up)"); }
    void OnTestStart(const testing::TestInfo &info) override
    {
        Since(std::string("(before ") + info.test_suite_name() + "." + info.name() + ")");
    }
    void OnTestEnd(const testing::TestInfo &info) override
    {
        Since(std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestSuiteEnd(const testing::TestSuite &suite) override
    {
        Since(std::string("(after ") + suite.name() + ")");
    }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest &) override { Since("(environments torn down)"); }

    std::string usage, out, entry;
    long long last = -1;
};

const bool registered = [] {
    const char *usage = std::getenv("QUVEL_CASE_CPU_USAGE");
    const char *out = std::getenv("QUVEL_CASE_CPU_OUT");
    const char *entry = std::getenv("QUVEL_CASE_CPU_ENTRY");
    if (usage && out && *usage && *out)
        testing::UnitTest::GetInstance()->listeners().Append(new CaseCpu(usage, out, entry ? entry : "?"));
    return true;
}();

} // namespace
