/*
 * Returns the application version fixed at compile time by PELORIN_VERSION.
 */
#include "PelorinApp/PAVersion.h"

QString pa_applicationVersion() { return QStringLiteral(PELORIN_VERSION); }
