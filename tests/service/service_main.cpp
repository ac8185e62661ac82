#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/support/QtTestEnv.h"

int main(int argc, char** argv) {
    // A runtime folder of the suite's own: the services it starts make their key there,
    // never in the user's.
    QTemporaryDir home;
    testsupport::UsePrivateHome(home);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
