#include "shared/text_util.h"

std::string TrimText(const std::string& text) {
    const char* blanks = " \n\r\t";
    size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) {
        return std::string();
    }
    size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

std::string RemoveChar(const std::string& text, char c) {
    std::string result;
    for (char each : text) {
        if (each != c) {
            result.push_back(each);
        }
    }
    return result;
}

std::string ReplaceAllText(const std::string& text, const std::string& from,
                           const std::string& to) {
    if (from.empty()) {
        return text;
    }
    std::string result = text;
    size_t position = 0;
    while ((position = result.find(from, position)) != std::string::npos) {
        result.replace(position, from.size(), to);
        position += to.size();
    }
    return result;
}
