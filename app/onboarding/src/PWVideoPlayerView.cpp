/*
 * Plays a short animated clip in a widget through QMovie. PWMoviePlayer wraps the movie and
 * reports through two callbacks, on_frame and on_ended. PWVideoPlayerView gets a new player from
 * its factory for each URL, repaints on on_frame, and rewinds and replays on on_ended. Painting
 * pulls the current frame from the player, so the view keeps no image of its own. Without a
 * player, the view's playback calls and painting do nothing.
 */
#include "PelorinOnboarding/PWVideoPlayerView.h"

#include <QMovie>
#include <QPainter>

class PWMoviePlayer::Movie : public QMovie {
 public:
  using QMovie::QMovie;
};

PWMoviePlayer::PWMoviePlayer() : movie_(std::make_unique<Movie>()) {
  // Frames are decoded as they show, never all kept.
  movie_->setCacheMode(QMovie::CacheNone);
  QObject::connect(movie_.get(), &QMovie::frameChanged, [this](int) {
    if (on_frame) on_frame();
  });
  // QMovie reports "finished" for a clip that never loaded as well: only a clip that played
  // reaches its end.
  QObject::connect(movie_.get(), &QMovie::finished, [this] {
    if (movie_->isValid() && movie_->frameCount() > 0 && on_ended) on_ended();
  });
}

// Defined here, where Movie is a complete type, because the unique_ptr's deleter needs it.
PWMoviePlayer::~PWMoviePlayer() = default;

void PWMoviePlayer::setSource(const QString& path) {
  movie_->stop();
  movie_->setFileName(path);
  // Decodes the first frame at once, so there is a still to paint before play().
  if (movie_->isValid()) movie_->jumpToFrame(0);
}

void PWMoviePlayer::play() {
  if (!movie_->isValid()) return;
  // A paused clip resumes where it stood, a stopped one is started, and a running one is left
  // alone.
  if (movie_->state() == QMovie::Paused) {
    movie_->setPaused(false);
  } else if (movie_->state() == QMovie::NotRunning) {
    movie_->start();
  }
}

void PWMoviePlayer::pause() {
  if (movie_->state() == QMovie::Running) movie_->setPaused(true);
}

void PWMoviePlayer::seekToStart() {
  if (movie_->isValid()) movie_->jumpToFrame(0);
}

bool PWMoviePlayer::playing() const { return movie_->state() == QMovie::Running; }

int PWMoviePlayer::currentFrameNumber() const { return movie_->currentFrameNumber(); }

QImage PWMoviePlayer::currentFrame() const { return movie_->currentImage(); }

PWVideoPlayerView::PlayerFactory PWVideoPlayerView::defaultPlayerFactory() {
  return [] { return std::unique_ptr<PWVideoPlayer>(std::make_unique<PWMoviePlayer>()); };
}

PWVideoPlayerView::PWVideoPlayerView(PlayerFactory factory, QWidget* parent)
    : QWidget(parent), factory_(std::move(factory)) {}

PWVideoPlayerView::~PWVideoPlayerView() = default;

void PWVideoPlayerView::setUrl(const QString& url) {
  url_ = url;
  player_ = factory_ ? factory_() : nullptr;
  if (!player_) return;
  // Only this view's own player rewinds it.
  player_->on_frame = [this] { update(); };
  player_->on_ended = [this] { videoFinished(); };
  // Comes after the callbacks are set, because loading a valid clip jumps to frame 0 and already
  // reports it through on_frame.
  player_->setSource(url);
  update();
}

void PWVideoPlayerView::play() {
  if (player_) player_->play();
}

void PWVideoPlayerView::pause() {
  if (player_) player_->pause();
}

void PWVideoPlayerView::restart() {
  if (player_) player_->seekToStart();
}

void PWVideoPlayerView::videoFinished() {
  if (!player_) return;
  // The clip plays on from its start: it loops for as long as the page shows it.
  player_->seekToStart();
  player_->play();
}

void PWVideoPlayerView::paintEvent(QPaintEvent*) {
  if (!player_) return;
  const QImage frame = player_->currentFrame();
  if (frame.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Fits the whole frame inside the widget without distortion: an 800x400 frame in a 400x300
  // widget becomes 400x200, with about 50 pixels left free above and below.
  QSize size = frame.size().scaled(this->size(), Qt::KeepAspectRatio);
  QRect target(QPoint(0, 0), size);
  target.moveCenter(rect().center());
  painter.drawImage(target, frame);
}
