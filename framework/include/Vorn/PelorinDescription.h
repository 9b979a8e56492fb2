#pragma once

#include <QString>

#include <concepts>
#include <memory>
#include <type_traits>
#include <typeinfo>

// "<ClassName: 0x...>", the default description of a framework object and the first "%s" of its
// log lines.
QString pelorin_description(const char* class_name, const void* object);

// The class name of a C++ type without its namespace and template noise, for descriptions.
QString pelorin_className(const std::type_info& type);

// The description of any value: texts and numbers as themselves, an object by its own
// description() when it has one, else by the default form.
template <class T>
QString pelorin_describe(const T& object) {
  if constexpr (std::is_convertible_v<const T&, QString>) {
    return QString(object);
  } else if constexpr (std::is_same_v<T, bool>) {
    return object ? QStringLiteral("1") : QStringLiteral("0");
  } else if constexpr (std::is_arithmetic_v<T>) {
    return QString::number(object);
  } else if constexpr (requires {
                         { object.description() } -> std::convertible_to<QString>;
                       }) {
    return object.description();
  } else {
    return pelorin_description(qPrintable(pelorin_className(typeid(object))), &object);
  }
}

template <class T>
QString pelorin_describe(const std::shared_ptr<T>& object) {
  return object ? pelorin_describe(*object) : QStringLiteral("(null)");
}
