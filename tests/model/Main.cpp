#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

// Dates in these tests are read and written in China's zone, as the application's users see
// them; set before any calendar or formatter is made.
int main(int argc, char** argv) {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
