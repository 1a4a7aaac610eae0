// Failures are values: every operation that can fail returns a Result holding
// either its value or an Error. Nothing is thrown across a subsystem boundary.
//
// An Error says what went wrong three ways: a code that callers branch on, the
// operating system's error number where one caused it, and the French text a
// user sees. Code never compares the texts: adding context to a message must
// not change what a caller does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ondira {

enum class ErrorCode : std::uint8_t {
    unspecified,          // nothing a caller needs to tell apart
    refused,              // the receiving side (its user or its rules) said no
    no_space,             // the disk is full or cannot hold what comes
    folder_not_writable,  // the receive folder cannot be written
    name_refused,         // a name that may not be written where it points
    network_lost,         // the connection failed or closed in the middle
    unreachable,          // nobody answered at the address
    timed_out,            // a deadline passed
    cancelled,            // a person stopped it
    digest_mismatch,      // the bytes are not the ones announced
    peer_key_changed,     // the peer did not prove the key it is known by
    address_in_use,       // the port is held by another process
    not_found,            // no such device, file or entry
    already_exists,       // a name that is taken (an exclusive create or move)
    invalid_input,        // a malformed argument, record or message
    // (invalid_input stays last: reason_code walks the list up to it.)
};

// The stable token of each code: what "transfer://progress" says in its
// `reason` and what a receiver writes on the wire when it tells the sender
// why it stopped. Tokens never change once peers and pages rely on them.
inline constexpr const char* reason_name(ErrorCode code) {
    switch (code) {
        case ErrorCode::unspecified: return "failed";
        case ErrorCode::refused: return "refused";
        case ErrorCode::no_space: return "no_space";
        case ErrorCode::folder_not_writable: return "folder_not_writable";
        case ErrorCode::name_refused: return "name_refused";
        case ErrorCode::network_lost: return "network_lost";
        case ErrorCode::unreachable: return "unreachable";
        case ErrorCode::timed_out: return "timed_out";
        case ErrorCode::cancelled: return "cancelled";
        case ErrorCode::digest_mismatch: return "digest_mismatch";
        case ErrorCode::peer_key_changed: return "peer_key_changed";
        case ErrorCode::address_in_use: return "address_in_use";
        case ErrorCode::not_found: return "not_found";
        case ErrorCode::already_exists: return "already_exists";
        case ErrorCode::invalid_input: return "invalid_input";
    }
    return "failed";
}

// The code of a token; an unknown token (a later peer's) is unspecified.
inline ErrorCode reason_code(std::string_view name) {
    for (int i = 0; i <= static_cast<int>(ErrorCode::invalid_input); ++i) {
        const auto code = static_cast<ErrorCode>(i);
        if (name == reason_name(code)) return code;
    }
    return ErrorCode::unspecified;
}

struct Error {
    ErrorCode code = ErrorCode::unspecified;
    // errno (or the system's own error number) where the OS said no; else 0.
    int os_error = 0;
    std::string text;
    // What a message built around the code shows beside it, when the
    // failure knows more than its code: a full disk's figures ("il faut
    // 5,0 Mo, 3,5 Mo libres"). Empty otherwise.
    std::string detail{};
};

inline Error fail(std::string text) { return Error{ErrorCode::unspecified, 0, std::move(text)}; }
inline Error fail(ErrorCode code, std::string text, int os_error = 0) { return Error{code, os_error, std::move(text)}; }
// The same failure, passed on.
inline Error fail(Error error) { return error; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }

    const std::string& error() const { return std::get<1>(v_).text; }
    ErrorCode error_code() const { return std::get<1>(v_).code; }
    const Error& failure() const& { return std::get<1>(v_); }
    Error&& failure() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.text; }
    ErrorCode error_code() const { return error_.code; }
    const Error& failure() const& { return error_; }
    Error&& failure() && { return std::move(error_); }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace ondira

// Evaluates a Result; on failure, returns its Error from the enclosing
// function (which returns a Result of any type). On success, the whole
// expression is the value (moved out), so `auto x = TRY(read());` works for
// a Result<T>, and `TRY(write());` for a Status.
#define ONDIRA_TRY_CONCAT_(a, b) a##b
#define ONDIRA_TRY_NAME_(line) ONDIRA_TRY_CONCAT_(ondira_try_result_, line)
#define TRY(...)                                                                                      \
    ({                                                                                                \
        auto ONDIRA_TRY_NAME_(__LINE__) = (__VA_ARGS__);                                              \
        if (!ONDIRA_TRY_NAME_(__LINE__).ok()) return std::move(ONDIRA_TRY_NAME_(__LINE__)).failure(); \
        ::ondira::detail::take_value(std::move(ONDIRA_TRY_NAME_(__LINE__)));                          \
    })

namespace ondira::detail {
template <class T>
T take_value(Result<T>&& result) {
    return std::move(result).value();
}
inline void take_value(Result<void>&&) {}
}  // namespace ondira::detail
