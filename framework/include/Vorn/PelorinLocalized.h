#pragma once

#include <QString>

// The framework's fixed user-visible words, looked up by their English text in the translation
// context "Vorn_Localizable"; an untranslated key is shown as itself.
QString pelorin_localized(const char* key);
