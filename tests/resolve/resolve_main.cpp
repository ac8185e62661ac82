#include <gtest/gtest.h>

#include <QCoreApplication>

#include "base/CurlGlobal.h"
#include "tests/support/QtTestEnv.h"

using namespace tamsel;

int main(int argc, char** argv) {
    // A home and runtime folder of the test's own: the service key is made there.
    QTemporaryDir home;
    testsupport::UsePrivateHome(home);
    EnsureCurlGlobalInit();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
