// Shader file reading; see shader_file.h.
#include "shader/shader_file.h"

#include <cstdio>
#include <memory>

bool readShaderFile(const char* path, std::string& text) {
    if (!path || !*path) return false;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "r"), &std::fclose);
    if (!file) return false;
    std::string content;
    char chunk[65536];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) content.append(chunk, count);
    // A directory opens fine on POSIX systems and only fails here.
    if (std::ferror(file.get())) return false;
    text.swap(content);
    return true;
}
