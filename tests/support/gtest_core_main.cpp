#include <QCoreApplication>
#include <gtest/gtest.h>

#ifdef KORVEX_TSAN_SUPPRESSIONS
// ThreadSanitizer's options for the threaded tests: the suppression file and
// a failing exit status for any report.
extern "C" const char* __tsan_default_options()
{
    return "suppressions=" KORVEX_TSAN_SUPPRESSIONS ":second_deadlock_stack=1:exitcode=66";
}
#endif

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
