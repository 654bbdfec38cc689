// SPDX-License-Identifier: BSD-2-Clause
// A new temporary folder for a test, removed with all it holds when the
// test is done.
#ifndef GEN_ENTROPY_TABLE_TESTING_TEMP_DIR_H
#define GEN_ENTROPY_TABLE_TESTING_TEMP_DIR_H

#include <cstdlib>
#include <filesystem>
#include <string>

struct TempDir {
    std::string path;  // empty if the folder could not be made
    TempDir()
    {
        char name[] = "/tmp/gen-entropy-table-test-XXXXXX";
        if (mkdtemp(name)) path = name;
    }
    ~TempDir()
    {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

#endif
