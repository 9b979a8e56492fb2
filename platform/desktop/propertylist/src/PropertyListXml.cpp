/*
 * Converts between a QVariantMap and XML property-list text by way of a libplist node tree.
 * Writing builds the tree with dictNode, arrayNode and toNode, which call one another for nested
 * values and give up at the first value that has no form; libplist then turns the tree into XML.
 * Reading lets libplist parse the text, checks that the root is a dictionary and copies it out
 * with mapFromDict and fromNode. A Node owns a root, or an item not yet handed to its container.
 */
#include "platform/desktop/PropertyListXml.h"

#include <QDateTime>

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace platform {

namespace {

// plist_free releases a node with everything below it, so an item must leave its Node through
// release() when a container takes it; otherwise it would be freed twice.
struct PlistFree {
  void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

// A document far beyond any preference set is refused before libplist sees it (its length
// argument is 32 bits).
constexpr qsizetype kMaxDocumentBytes = 64 * 1024 * 1024;

// Property-list dates count seconds from the start of 2001, UTC.
QDateTime plistEpoch() { return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC); }

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

Node toNode(const QVariant& value, const QString& key, QString* error);

// Null means that a value was refused, with `error` set by the toNode call that met it. The
// half-built dictionary then goes with `dict`, along with the items it already took.
Node dictNode(const QVariantMap& map, QString* error) {
  Node dict(plist_new_dict());
  for (auto it = map.begin(); it != map.end(); ++it) {
    Node item = toNode(it.value(), it.key(), error);
    if (!item) return nullptr;
    plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), item.release());
  }
  return dict;
}

// Elements have no key of their own, so an error names the key the array is stored under, even for
// an array within an array.
Node arrayNode(const QVariantList& list, const QString& key, QString* error) {
  Node array(plist_new_array());
  for (const QVariant& element : list) {
    Node item = toNode(element, key, error);
    if (!item) return nullptr;
    plist_array_append_item(array.get(), item.release());
  }
  return array;
}

Node toNode(const QVariant& value, const QString& key, QString* error) {
  switch (value.metaType().id()) {
    case QMetaType::QString:
      return Node(plist_new_string(value.toString().toUtf8().constData()));
    case QMetaType::Bool:
      return Node(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Short:
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
      // Negative numbers pass through the unsigned call as their two's complement: -1 goes in as
      // 18446744073709551615, and the cast to qlonglong in fromNode makes it -1 again.
      return Node(plist_new_uint(static_cast<std::uint64_t>(value.toLongLong())));
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      // An <integer> is read back as a signed 64-bit number.
      const qulonglong number = value.toULongLong();
      // Without this limit 9223372036854775808 would come back as -9223372036854775808.
      if (number > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max())) {
        setError(error, QStringLiteral("the integer under \"%1\" is too large").arg(key));
        return nullptr;
      }
      return Node(plist_new_uint(number));
    }
    case QMetaType::Float:
    case QMetaType::Double:
      return Node(plist_new_real(value.toDouble()));
    case QMetaType::QByteArray: {
      const QByteArray data = value.toByteArray();
      return Node(plist_new_data(data.constData(), static_cast<std::uint64_t>(data.size())));
    }
    case QMetaType::QDateTime: {
      const qint64 seconds = plistEpoch().secsTo(value.toDateTime());
      // secsTo gives 0 for an invalid date, which would pass the range check as the start of 2001,
      // hence the isValid test. Signed 32-bit seconds reach from 13 December 1932 to 19 January
      // 2069.
      if (!value.toDateTime().isValid() || seconds < std::numeric_limits<std::int32_t>::min() ||
          seconds > std::numeric_limits<std::int32_t>::max()) {
        setError(error, QStringLiteral("the date under \"%1\" cannot be stored").arg(key));
        return nullptr;
      }
      return Node(plist_new_date(static_cast<std::int32_t>(seconds), 0));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
      return arrayNode(value.toList(), key, error);
    case QMetaType::QVariantMap:
      return dictNode(value.toMap(), error);
    default:
      setError(error, QStringLiteral("the value under \"%1\" (%2) has no property-list form")
                          .arg(key, QString::fromLatin1(value.metaType().name())));
      return nullptr;
  }
}

QVariant fromNode(void* node);

// The dictionary stays the caller's. The iterator and each key are allocated by libplist and have
// to be freed here; a null item marks the end.
QVariantMap mapFromDict(void* dict) {
  QVariantMap map;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(dict, &it);
  for (;;) {
    char* key = nullptr;
    void* item = nullptr;
    plist_dict_next_item(dict, it, &key, &item);
    if (!item) {
      std::free(key);
      break;
    }
    map.insert(QString::fromUtf8(key), fromNode(item));
    std::free(key);
  }
  std::free(it);
  return map;
}

// Strings and data are copied out of the node's own buffers, so the result outlives the tree. A
// node type without a case gives an invalid QVariant.
QVariant fromNode(void* node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return QString::fromUtf8(text, static_cast<qsizetype>(length));
    }
    case PLIST_BOOLEAN: {
      std::uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      return flag != 0;
    }
    case PLIST_UINT: {
      std::uint64_t number = 0;
      plist_get_uint_val(node, &number);
      return static_cast<qlonglong>(number);
    }
    case PLIST_REAL: {
      double number = 0;
      plist_get_real_val(node, &number);
      return number;
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* data = plist_get_data_ptr(node, &length);
      return QByteArray(data, static_cast<qsizetype>(length));
    }
    case PLIST_DATE: {
      std::int32_t seconds = 0;
      std::int32_t micro = 0;
      plist_get_date_val(node, &seconds, &micro);
      return plistEpoch().addSecs(seconds);
    }
    case PLIST_ARRAY: {
      QVariantList list;
      const std::uint32_t count = plist_array_get_size(node);
      for (std::uint32_t i = 0; i < count; ++i) list.append(fromNode(plist_array_get_item(node, i)));
      return list;
    }
    case PLIST_DICT:
      return mapFromDict(node);
    default:
      return {};
  }
}

}  // namespace

std::optional<QByteArray> propertyListToXml(const QVariantMap& values, QString* error) {
  Node root = dictNode(values, error);
  if (!root) return std::nullopt;
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &xml, &length);
  if (!xml) {
    setError(error, QStringLiteral("the property list could not be written as XML"));
    return std::nullopt;
  }
  // The buffer is libplist's, so it is copied first and then given back through libplist's own
  // free function.
  QByteArray document(xml, static_cast<qsizetype>(length));
  plist_to_xml_free(xml);
  return document;
}

std::optional<QVariantMap> propertyListFromXml(const QByteArray& xml, QString* error) {
  // Checked before the cast below, which would cut a size of 4 GiB + 10 bytes down to 10. Exactly
  // 64 MiB is still accepted.
  if (xml.size() > kMaxDocumentBytes) {
    setError(error, QStringLiteral("the property list is too large"));
    return std::nullopt;
  }
  void* parsed = nullptr;
  plist_from_xml(xml.constData(), static_cast<std::uint32_t>(xml.size()), &parsed);
  Node root(parsed);
  if (!root) {
    setError(error, QStringLiteral("not a well-formed XML property list"));
    return std::nullopt;
  }
  if (plist_get_node_type(root.get()) != PLIST_DICT) {
    setError(error, QStringLiteral("the property list does not hold a dictionary"));
    return std::nullopt;
  }
  return mapFromDict(root.get());
}

}  // namespace platform
