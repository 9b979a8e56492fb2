#pragma once

#include <Vorn/PelorinPeerTransactionManager.h>

#include <QList>
#include <QStringList>

#include <cstdint>
#include <optional>

class PelorinSendViewController;

// What the composer asks of the send coordinator. Main thread.
class PelorinSendViewProtocol {
 public:
  virtual ~PelorinSendViewProtocol() = default;
  // sendViewWantsFileList: a copy of the flow's files.
  virtual QStringList sendViewWantsFileList(PelorinSendViewController* composer) = 0;
  // sendView:wantsRemoveFileAtIndex:
  virtual void sendView(PelorinSendViewController* composer, int64_t index) = 0;
  virtual void sendViewWantsOpenFileDialogBox(PelorinSendViewController* composer) = 0;
  // sendView:hadFilesDropped:
  virtual void sendView(PelorinSendViewController* composer, const QStringList& files) = 0;
  // sendView:wantsSendFiles:toUsers:withMessage: one identifier per recipient, 0 when refused.
  virtual QList<uint32_t> sendView(PelorinSendViewController* composer, const QStringList& files,
                                   const QList<PelorinRecipient>& recipients, const QString& message) = 0;
  // sendView:wantsCreateLink:withMessage:
  virtual std::optional<uint32_t> sendView(PelorinSendViewController* composer, const QStringList& files,
                                           const QString& message) = 0;
  virtual void sendViewWantsCancel(PelorinSendViewController* composer) = 0;
  virtual void sendViewWantsClose(PelorinSendViewController* composer) = 0;
};
