// One error of a host, or none: its message and the kind of thing that went
// wrong, carried up to the one place where a front end answers it (the
// command line maps the kind to its exit status).
#ifndef GLIMMERFLIGHT_HOSTKIT_HOST_ERROR_H
#define GLIMMERFLIGHT_HOSTKIT_HOST_ERROR_H

#include <string>
#include <utility>

namespace gf {

struct [[nodiscard]] HostError {
    enum class Kind {
        None,         // no error
        Usage,        // the request itself is wrong: an option, a value, a missing tool
        Input,        // what the request names cannot be used: an unreadable input, a missing folder
        Interrupted,  // the user asked to stop
        EndOfStream,  // a source has no more frames; an answer, not a fault, for whoever reads it in a loop
        Failure,      // the work failed: the effect, a write, the encoder
    };
    Kind kind = Kind::None;
    std::string message;

    bool failed() const { return kind != Kind::None; }
    bool isInterrupted() const { return kind == Kind::Interrupted; }
    bool isEndOfStream() const { return kind == Kind::EndOfStream; }
    // The same error with what it happened in put before its message.
    HostError within(const std::string& context) const { return HostError{kind, context + message}; }

    static HostError none() { return {}; }
    static HostError usage(std::string message) { return {Kind::Usage, std::move(message)}; }
    static HostError input(std::string message) { return {Kind::Input, std::move(message)}; }
    static HostError interrupted(std::string message) { return {Kind::Interrupted, std::move(message)}; }
    static HostError failure(std::string message) { return {Kind::Failure, std::move(message)}; }
    static HostError endOfStream(std::string message) { return {Kind::EndOfStream, std::move(message)}; }
};

}  // namespace gf

#endif
