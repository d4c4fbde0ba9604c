// The command line of a host program, one option at a time; what is wrong
// with it goes to standard error under the program's name.
#pragma once

#include <cstdio>
#include <string>

class ProgramArgs {
  public:
    ProgramArgs(const char* program, int argc, char** argv)
        : program_(program), argc_(argc), argv_(argv) {}

    // Moves to the next option; false after the last.
    bool next() {
        if (index_ + 1 >= argc_) {
            return false;
        }
        option_ = argv_[++index_];
        return true;
    }
    const std::string& option() const { return option_; }
    bool is(const char* name) const { return option_ == name; }

    // The option's value (the next argument); false, and said, when missing.
    bool value(std::string* out) {
        if (index_ + 1 >= argc_) {
            return refuse("needs a value");
        }
        *out = argv_[++index_];
        return true;
    }
    // Says what is wrong with the option ("needs 8 characters"); false.
    bool refuse(const char* why) const {
        std::fprintf(stderr, "%s: %s %s\n", program_, option_.c_str(), why);
        return false;
    }
    bool unknown() const {
        std::fprintf(stderr, "%s: unknown option %s\n", program_, option_.c_str());
        return false;
    }

  private:
    const char* program_;
    int argc_;
    char** argv_;
    int index_ = 0;
    std::string option_;
};
