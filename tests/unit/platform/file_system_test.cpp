#include "platform/file_system.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/scratch_folder.hpp"

using namespace norvel;

namespace {

std::string read_with_limit(int fd, std::size_t limit) {
    auto text = platform::read_all(fd, limit);
    return text ? *text : "error " + std::to_string(text.error().number);
}

}  // namespace

// A bounded read takes a source of up to the limit whole and refuses a larger one after one
// byte past the limit, also a source that never ends.
TEST(ReadAll, ReadsNoFurtherThanOneBytePastItsLimit) {
    test::ScratchFolder dir;
    const std::string file = dir.write("ten", "0123456789").string();
    const struct {
        std::size_t limit;
        std::string answer;
    } cases[] = {{10, "0123456789"}, {SIZE_MAX, "0123456789"}, {9, "error " + std::to_string(EFBIG)}};
    for (const auto& c : cases) {
        platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(read_with_limit(fd.get(), c.limit), c.answer) << c.limit;
    }

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    platform::UniqueFd out(ends[0]), in(ends[1]);
    ASSERT_EQ(::write(in.get(), "01234567890123456789", 20), 20);
    EXPECT_EQ(read_with_limit(out.get(), 9), "error " + std::to_string(EFBIG));
    int left = 0;
    ASSERT_EQ(::ioctl(out.get(), FIONREAD, &left), 0);
    EXPECT_EQ(left, 10);

    platform::UniqueFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(zero.get(), 0);
    EXPECT_EQ(read_with_limit(zero.get(), 1 << 20), "error " + std::to_string(EFBIG));
}
