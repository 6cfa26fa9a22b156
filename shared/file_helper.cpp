#include "file_helper.h"

#include <unistd.h>

FileHelper::FileHelper(const char* path, const char* mode)
    : file_(path != nullptr ? fopen(path, mode) : nullptr) {}

long FileHelper::GetFileSize() {
    if (!file_ || fseek(file_.get(), 0, SEEK_END) != 0) {
        return -1;
    }
    long size = ftell(file_.get());
    return fseek(file_.get(), 0, SEEK_SET) == 0 ? size : -1;
}

int FileHelper::ReadData(void* buffer, size_t count) {
    if (!file_ || fseek(file_.get(), 0, SEEK_SET) != 0) {
        return -1;
    }
    return fread(buffer, 1, count, file_.get()) == count ? 0 : -1;
}

int FileHelper::WriteData(const void* buffer, size_t count) {
    if (!file_ || fseek(file_.get(), 0, SEEK_SET) != 0) {
        return -1;
    }
    return fwrite(buffer, 1, count, file_.get()) == count ? 0 : -1;
}

bool FileHelper::ReadEntireFile(std::string& contents) {
    contents.clear();
    long size = GetFileSize();
    if (size < 0) {
        return false;
    }
    contents.resize(static_cast<size_t>(size));
    if (size > 0 && ReadData(contents.data(), contents.size()) != 0) {
        contents.clear();
        return false;
    }
    return true;
}

bool FileHelper::Sync() {
    return file_ && fflush(file_.get()) == 0 && fsync(fileno(file_.get())) == 0;
}
