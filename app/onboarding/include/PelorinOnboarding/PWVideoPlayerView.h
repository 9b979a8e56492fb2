#pragma once

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

// A silent clip player: the tutorial's video view draws its frames. Main thread.
class PWVideoPlayer {
 public:
  virtual ~PWVideoPlayer() = default;
  // Loads the clip at `path` (a file or a resource), stopped at its start.
  virtual void setSource(const QString& path) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seekToStart() = 0;
  virtual bool playing() const = 0;
  virtual int currentFrameNumber() const = 0;
  virtual QImage currentFrame() const = 0;

  // A new frame is ready to draw.
  std::function<void()> on_frame;
  // The clip reached its end.
  std::function<void()> on_ended;
};

// The player of the program's clips: animated GIFs through QMovie (small, no codec or media
// backend to install, decoded a frame at a time).
class PWMoviePlayer : public PWVideoPlayer {
 public:
  PWMoviePlayer();
  ~PWMoviePlayer() override;

  void setSource(const QString& path) override;
  void play() override;
  void pause() override;
  void seekToStart() override;
  bool playing() const override;
  int currentFrameNumber() const override;
  QImage currentFrame() const override;

 private:
  class Movie;
  std::unique_ptr<Movie> movie_;
};

// The looping muted video of a tutorial page: every time a clip reaches its end it starts again
// from its first frame, for as long as the page plays it. Main thread.
class PWVideoPlayerView : public QWidget {
  Q_OBJECT

 public:
  using PlayerFactory = std::function<std::unique_ptr<PWVideoPlayer>()>;
  // The program's player: PWMoviePlayer.
  static PlayerFactory defaultPlayerFactory();

  explicit PWVideoPlayerView(PlayerFactory factory = defaultPlayerFactory(), QWidget* parent = nullptr);
  ~PWVideoPlayerView() override;

  const QString& url() const { return url_; }
  // Makes a new player for the clip.
  void setUrl(const QString& url);
  PWVideoPlayer* player() const { return player_.get(); }

  void play();
  void pause();
  void restart();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void videoFinished();

  PlayerFactory factory_;
  QString url_;
  std::unique_ptr<PWVideoPlayer> player_;
};
