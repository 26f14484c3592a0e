/* The shared fixtures folder: ../shared beside the checkout, or the build's TM_SHARED_DIR,
 * given to the test and benchmark programs as SHARED_DIR. A clone may stand without it; what
 * reads it then skips, with a reason that names the folder it looked in. Header only: the
 * harness library is built without SHARED_DIR. */
#pragma once

#include <string>
#include <unistd.h>

/* The real echo area written by other Squish tools: the path of its files without .sqd/.sqi. */
inline const std::string kSharedEchoArea = std::string(SHARED_DIR) + "/fixtures/squish/ru.linux.chainik";

/* "" when both files of the echo area can be read; otherwise why not, naming the folder. */
inline std::string SharedEchoAreaMissing()
{
    for (const char* ext : {".sqd", ".sqi"})
        if (access((kSharedEchoArea + ext).c_str(), R_OK) != 0)
            return "no shared fixtures: " + kSharedEchoArea + ext + " cannot be read (the shared "
                   "folder " SHARED_DIR " belongs beside the checkout; -DTM_SHARED_DIR=<folder> "
                   "names another)";
    return "";
}

/* In a test body or SetUp: skips the test when the echo area is not there. */
#define SKIP_WITHOUT_SHARED_ECHO_AREA()                              \
    do {                                                             \
        if (std::string why_ = SharedEchoAreaMissing(); !why_.empty()) \
            GTEST_SKIP() << why_;                                    \
    } while (0)
