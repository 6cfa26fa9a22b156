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
