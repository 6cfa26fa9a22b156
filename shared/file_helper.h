// Whole-file access through one C stream, owned by the object.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

class FileHelper {
  public:
    // mode as for fopen: "rb" to read, "wb+" to rewrite.
    FileHelper(const char* path, const char* mode);

    bool IsOpen() const { return file_ != nullptr; }
    // Size in bytes, -1 when the stream is not open or cannot be measured.
    long GetFileSize();
    // From the start: exactly count bytes, 0 on success, -1 otherwise.
    int ReadData(void* buffer, size_t count);
    int WriteData(const void* buffer, size_t count);
    // The whole file; false when it cannot be read.
    bool ReadEntireFile(std::string& contents);
    // Pushes written data to the disk (fflush and fsync); false on failure.
    bool Sync();

  private:
    struct Closer {
        void operator()(FILE* file) const { fclose(file); }
    };
    std::unique_ptr<FILE, Closer> file_;
};

// Replaces the file at path with bytes so that a crash or a failure at any
// moment leaves either the old or the new contents: a temporary file in the
// same directory is written, flushed to disk and renamed over the old one. The
// new file keeps the old one's permission bits (0644 for a new file; no set-id
// bits). When path is a symbolic link, the file it names is replaced, one link
// deep: a link found there is replaced like a file, never followed.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes);
