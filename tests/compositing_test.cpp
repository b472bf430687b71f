/*
 * Fills temporary folders with one-byte plain files and checks that has_render_node tells them
 * apart by the names of their entries. `renderD128` and `renderD129` both count, `card0` does not,
 * and a folder that does not exist gives false.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include <unistd.h>

#include "app/compositing.hpp"

namespace {

namespace fs = std::filesystem;

struct DriCase {
    const char* name;
    std::initializer_list<const char*> entries;
    bool expected;
};

TEST(RenderNode, FoundOnlyWhenTheFolderHoldsARenderNode) {
    const DriCase cases[] = {
        {"empty", {}, false},
        // A display controller alone (a virtual machine's framebuffer) renders nothing.
        {"card only", {"card0", "by-path"}, false},
        {"render node", {"card0", "renderD128"}, true},
        {"second gpu", {"card1", "renderD129"}, true},
    };
    // The process id keeps parallel runs from sharing a folder.
    const fs::path base = fs::temp_directory_path() / ("linkhaven-dri-" + std::to_string(::getpid()));
    for (const auto& c : cases) {
        const fs::path dri = base / c.name;
        fs::create_directories(dri);
        for (const char* entry : c.entries) std::ofstream(dri / entry).put('\n');
        EXPECT_EQ(linkhaven::app::has_render_node(dri), c.expected) << c.name;
    }
    // Never created above, so the absent folder itself is the case.
    EXPECT_FALSE(linkhaven::app::has_render_node(base / "missing"));
    fs::remove_all(base);
}

}  // namespace
