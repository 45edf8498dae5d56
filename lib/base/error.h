#pragma once
// Error values: failures travel as return values, never as exceptions.
// An Error carries its whole message and, when it was built on another
// failure, that failure as its cause.

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace inkfold {

class Error {
 public:
  explicit Error(std::string message, std::shared_ptr<const Error> cause = nullptr)
      : message_(std::move(message)), cause_(std::move(cause)) {}

  // The complete text shown to users and written to logs.
  const std::string& message() const { return message_; }
  // The failure this one was built on, or null.
  const Error* cause() const { return cause_.get(); }
  std::shared_ptr<const Error> shared_cause() const { return cause_; }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Either a value or an Error.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace inkfold
