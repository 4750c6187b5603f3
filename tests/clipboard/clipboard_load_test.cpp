// One context under load: a thousand pastes in a row and eight pasting
// processes at once, every one of which must get the whole text.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "clipboard.h"
#include "x11_peers.h"
#include "xvfb.h"

namespace {

auto *const xvfb_env = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

using cliptest::context_ptr;

const std::string kText = "0a1b2c3d4e5f";

class ClipboardLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        HOSTID_REQUIRE_XVFB();
        display_ = testsupport::XvfbEnvironment::display();
        cb_.reset(clipboard_new(nullptr));
        ASSERT_NE(cb_, nullptr);
        ASSERT_TRUE(clipboard_set_text(cb_.get(), kText.c_str()));
    }

    // Pastes `count` times; returns how many pastes did not yield the text
    // and describes the first of them in `first_failure`.
    int paste_repeatedly(int count, std::string *first_failure) {
        int failures = 0;
        for (int i = 0; i < count; ++i) {
            testsupport::RunResult r = cliptest::xclip_paste(display_);
            if (r.exit_code == 0 && r.out == kText) continue;
            if (failures++ == 0) {
                *first_failure = "paste " + std::to_string(i) + ": exit " + std::to_string(r.exit_code) +
                                 ", out \"" + r.out + "\", err \"" + r.err + "\"";
            }
        }
        return failures;
    }

    std::string display_;
    context_ptr cb_;
};

TEST_F(ClipboardLoad, AThousandPastesInARow) {
    std::string first_failure;
    EXPECT_EQ(paste_repeatedly(1000, &first_failure), 0) << first_failure;
    EXPECT_TRUE(clipboard_has_ownership(cb_.get(), LCB_CLIPBOARD));
}

TEST_F(ClipboardLoad, EightPastingProcessesAtOnce) {
    constexpr int kPasters = 8, kPastesEach = 25;
    std::vector<int> failures(kPasters, 0);
    std::vector<std::string> first_failure(kPasters);
    std::vector<std::thread> pasters;
    for (int p = 0; p < kPasters; ++p) {
        pasters.emplace_back([&, p] { failures[p] = paste_repeatedly(kPastesEach, &first_failure[p]); });
    }
    for (auto &t : pasters) t.join();
    for (int p = 0; p < kPasters; ++p) EXPECT_EQ(failures[p], 0) << "paster " << p << ": " << first_failure[p];
}

}  // namespace
