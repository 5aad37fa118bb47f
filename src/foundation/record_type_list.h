#pragma once
// Compile-time lists of record types. A record store is built over one list;
// the position of a type in its list is its record type index: the tag of
// view references and change-log entries, so the order is fixed and new types
// may only be appended.
#include <concepts>
#include <cstddef>
#include <string>
#include <type_traits>

namespace gxlib {

template <class... T>
struct RecordTypeList {};

// Whatever the store files must name its own node key.
template <class T>
concept KeyedRecord = requires(const T& record) {
  { T::GetKey(record) } -> std::same_as<std::string>;
};

namespace record_list_detail {

template <class T, class... Ts>
consteval std::size_t CountOf() {
  return (std::size_t{0} + ... + (std::is_same_v<T, Ts> ? 1 : 0));
}

template <class T, class... Ts>
consteval std::size_t IndexOf() {
  constexpr bool kMatches[] = {std::is_same_v<T, Ts>..., false};
  for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
    if (kMatches[i]) return i;
  }
  return sizeof...(Ts);
}

template <class T, class List>
struct Index;

template <class T, class... Ts>
struct Index<T, RecordTypeList<Ts...>> {
  static_assert(CountOf<T, Ts...>() == 1, "a record type must appear exactly once in its record type list");
  static constexpr std::size_t value = IndexOf<T, Ts...>();
};

template <std::size_t I, class List>
struct At;

template <std::size_t I, class First, class... Rest>
struct At<I, RecordTypeList<First, Rest...>> : At<I - 1, RecordTypeList<Rest...>> {};

template <class First, class... Rest>
struct At<0, RecordTypeList<First, Rest...>> {
  using type = First;
};

template <class List>
struct Count;

template <class... Ts>
struct Count<RecordTypeList<Ts...>> {
  static constexpr std::size_t value = sizeof...(Ts);
};

template <class List>
struct AllKeyed;

template <class... Ts>
struct AllKeyed<RecordTypeList<Ts...>> {
  static constexpr bool value = (KeyedRecord<Ts> && ...);
};

}  // namespace record_list_detail

// The record type index of T in List; naming a type the list lacks (or holds
// twice) does not compile.
template <class T, class List>
inline constexpr std::size_t RecordTypeIndex = record_list_detail::Index<T, List>::value;

template <class List>
inline constexpr std::size_t RecordTypeCount = record_list_detail::Count<List>::value;

template <std::size_t I, class List>
using RecordTypeAt = typename record_list_detail::At<I, List>::type;

}  // namespace gxlib
