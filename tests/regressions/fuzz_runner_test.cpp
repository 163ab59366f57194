// The fuzz runner (scripts/run-fuzzers.sh) over a build folder of stand-in
// targets: shell scripts that print what a fuzz target might and exit 0.

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The runner's outcome over a folder whose one target prints output and
// exits 0.
testutil::CommandResult RunOver(const std::string& output)
{
    const testutil::TempDir dir;
    const std::string target = dir.File("fuzz_standin");
    const std::string script = "#!/bin/sh\nprintf '" + output + "'\nexit 0\n";
    testutil::WriteFile(target, std::vector<std::uint8_t>(script.begin(), script.end()));
    fs::permissions(target, fs::perms::owner_all);
    return testutil::Run("FUZZ_SECONDS=1 " + testutil::Tool("bash") + " " +
                         testutil::Quote(std::string(CORVINEL_SOURCE_DIR) + "/scripts/run-fuzzers.sh") + " " +
                         testutil::Quote(dir.Path()));
}

} // namespace

TEST(FuzzRunner, AnUndefinedBehaviourReportFailsTheRunOfATargetThatExitsCleanly)
{
    const testutil::CommandResult clean = RunOver("Done 10 runs in 1 second(s)\\n");
    EXPECT_EQ(clean.ExitCode, 0) << clean.Output;
    const testutil::CommandResult reported =
        RunOver("a.cpp:7:5: runtime error: signed integer overflow\\nDone 10 runs in 1 second(s)\\n");
    EXPECT_EQ(reported.ExitCode, 1) << reported.Output;
    EXPECT_NE(reported.Output.find("fuzz_standin reported undefined behaviour"), std::string::npos)
        << reported.Output;
}
