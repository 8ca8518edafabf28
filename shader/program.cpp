// Program building with the driver's compiler and linker; see program.h.
#include "shader/program.h"

#include <GL/glew.h>

#include <utility>
#include <vector>

#include "common/messages.h"

namespace {

// Fetches an info log whose reported length is above 0. Returns false when there is none to print.
bool fetchLog(GLuint object, bool isProgram, std::string& log) {
    // Starts at 0 so that a query that writes nothing counts as no log.
    GLint length = 0;
    if (isProgram)
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return false;
    // One zeroed element more than the reported length, so the text is terminated whatever the
    // driver writes.
    std::vector<GLchar> buffer(static_cast<std::size_t>(length) + 1, 0);
    if (isProgram)
        glGetProgramInfoLog(object, length, nullptr, buffer.data());
    else
        glGetShaderInfoLog(object, length, nullptr, buffer.data());
    log = buffer.data();
    return true;
}

// The log is printed whenever there is one, also after a successful compile, where it may hold
// warnings; only the status decides the result.
bool compileStage(GLuint shader, const char* source, const char* header, std::ostream& out, std::string& log) {
    const GLchar* text = source ? source : "";
    // The null length array tells OpenGL that the text ends at its null character.
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    if (fetchLog(shader, false, log)) out << header << std::endl << log << std::endl;
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    return status == GL_TRUE;
}

}  // namespace

unsigned compileProgram(const char* vertexSource, const char* fragmentSource, std::ostream& out, ProgramLogs* logs) {
    ProgramLogs result;
    const GLuint vertexShader = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
    result.vertexCompiled = compileStage(vertexShader, vertexSource, msg::kVertexErrors, out, result.vertexLog);
    result.fragmentCompiled =
        compileStage(fragmentShader, fragmentSource, msg::kFragmentErrors, out, result.fragmentLog);

    const GLuint program = glCreateProgram();
    // The field defaults to true, so it is cleared here for the case where no program object could
    // be created.
    result.linked = false;
    if (program != 0) {
        glAttachShader(program, vertexShader);
        glAttachShader(program, fragmentShader);
        // Linking is tried even when a stage failed to compile, so the program log and link status
        // come from the driver in that case too.
        glLinkProgram(program);
        if (fetchLog(program, true, result.programLog))
            out << msg::kProgramErrors << std::endl << result.programLog << std::endl;
        GLint status = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &status);
        result.linked = status == GL_TRUE;
        // A shader still attached to a program is only marked for deletion; detaching first lets
        // the deletes below free it.
        glDetachShader(program, vertexShader);
        glDetachShader(program, fragmentShader);
    }
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);

    if (logs) *logs = std::move(result);
    // A nonzero name says nothing about success: callers learn that from the logs, and they own
    // the program until deleteProgram.
    return program;
}

void deleteProgram(unsigned program) {
    // OpenGL is not called at all for 0.
    if (program != 0) glDeleteProgram(program);
}
