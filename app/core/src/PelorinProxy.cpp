/*
 * Builds a readable text of a proxy with its host and port, adding the username when there is one
 * but never the password.
 */
#include "PelorinApp/PelorinProxy.h"

#include <Vorn/PelorinDescription.h>

QString PelorinProxy::description() const {
  QString text = QStringLiteral("{\n    description = \"%1\";\n    \"host:port\" = \"%2:%3\";\n")
                     .arg(pelorin_description("PelorinProxy", this), host_)
                     .arg(port_);
  if (!username_.isEmpty()) text += QStringLiteral("    username = \"%1\";\n").arg(username_);
  return text + QStringLiteral("}");
}
