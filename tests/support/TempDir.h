#pragma once

#include <string>

// A fresh folder below $TMPDIR (or /tmp), removed with everything in it when the
// object goes. Files are named relative to it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "zorvel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string file(const std::string& name) const;
    // Creates the folder name (and its parents) below the temporary folder; returns its path.
    std::string makeDir(const std::string& name) const;
    // Writes text to the file name (parents created), replacing it; returns its path.
    std::string write(const std::string& name, const std::string& text, int mode = 0644) const;
    // The whole content of the file name; empty when it cannot be read.
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);
// Creates a folder and its missing parents (mode 0755); false when one cannot be made.
bool makeDirectories(const std::string& path);
