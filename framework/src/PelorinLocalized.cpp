/*
 * Looks up a key in the Vorn_Localizable translation context; a key without a translation comes
 * back as its own text.
 */
#include <Vorn/PelorinLocalized.h>

#include <QCoreApplication>

QString pelorin_localized(const char* key) { return QCoreApplication::translate("Vorn_Localizable", key); }
