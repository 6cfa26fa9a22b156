// A fixture tree for one test: directories and files under a fresh directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "testing/temp_dir.h"

class TempTree {
  public:
    explicit TempTree(const std::string& name) : dir_(name), root_(dir_.path()) {}

    const std::string& root() const { return root_; }
    // Each directory (a path under the root) with its parents.
    void MakeDirs(std::initializer_list<const char*> dirs) const {
        for (const char* dir : dirs) {
            std::filesystem::create_directories(root_ + dir);
        }
    }
    // Writes the file (a path under the root); its full path.
    std::string Write(const std::string& relative, const std::string& bytes) const {
        std::string path = root_ + relative;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

  private:
    TempDir dir_;
    std::string root_;
};
