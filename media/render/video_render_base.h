#pragma once
// What every video renderer shares: the virtual interface the player drives,
// the picture size and options of Open, the on-screen text, and the queue of
// snapshot paths served one per drawn picture.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ZROnvif.h"
#include "media/render/render_picture.h"
#include "media/render/snapshot_queue.h"

class CCliPlayerBase;
class CClientCallback;

// Render types: which renderer draws a play.
constexpr int VIDEO_RENDER_D3D = 0x4FFF;  // CCliVideoRenderDirect3D
constexpr int VIDEO_RENDER_DDRAW = 0x4FF;  // CCliVideoRenderStand

class CCliVideoRenderBase {
public:
  // Holds one snapshot while it is encoded: the JPEG stream or the BGR pixels.
  static constexpr size_t kWorkBufferSize = 0xC00000;
  static constexpr size_t kOsdTextSize = 256;
  static constexpr int kJpegQuality = 80;
  // From this width on, snapshots are written as BMP files.
  static constexpr int kBmpMinWidth = 1920;

  struct OsdState {
    char text[kOsdTextSize];
    int mode, x, y;
  };

  // player: the handle of the snapshot events until SetEventHandle; null for
  // a probe.
  explicit CCliVideoRenderBase(CCliPlayerBase* player);
  virtual ~CCliVideoRenderBase();
  CCliVideoRenderBase(const CCliVideoRenderBase&) = delete;
  CCliVideoRenderBase& operator=(const CCliVideoRenderBase&) = delete;

  // Whether Open(window, 100, 100, 100, 1, 0) succeeds; Close follows at once.
  virtual bool Probe(intptr_t window);
  // Prepares drawing width x height pictures into the window; 0 or a code.
  virtual int Open(intptr_t window, int width, int height, int render_type, int option1,
                   int option2) = 0;
  // Releases everything Open made; 0.
  virtual int Close() = 0;
  // Draws one picture (first and third arguments 0), then serves one snapshot.
  virtual int Render(intptr_t reserved1, const RenderPicture* picture, intptr_t reserved2) = 0;
  // Queues a snapshot path; -1 (nothing queued) when not open or no path, else 0.
  // Paths still queued when the renderer is destroyed are reported failed.
  virtual int CapturePicture(const char* path);
  // Draws the last picture again.
  virtual int Redraw() = 0;
  // Keeps at most 255 characters of text, and the mode and placement; 0.
  virtual int SetOSD(const char* text, int mode, int x, int y);

  // The handle the snapshot events carry: the play handle, which its player
  // sets before it opens the renderer.
  void SetEventHandle(ZRHandle handle) { event_handle_.store(handle); }

  int GetWidth() const { return width_.load(); }
  int GetHeight() const { return height_.load(); }
  bool IsOpened() const { return opened_.load(); }
  OsdState GetOSD() const;
  size_t PendingSnapshots() const { return snapshots_.Size(); }

  // Writes the planes to path (JPEG below width 1920, BMP from 1920 on) and
  // queues the result event; answers the event sent (0x12007 or 0x12011).
  // Y holds height rows of y_line_size bytes, U and V (height + 1) / 2 rows of
  // y_line_size / 2 bytes.
  int SaveSnapshot(int width, int height, int y_line_size, const uint8_t* y, const uint8_t* u,
                   const uint8_t* v, const char* path);

protected:
  // For Open and Close of the renderers: the picture size and options in use.
  void SetOpened(int width, int height, int render_type, int option1, int option2);
  void SetClosed();
  // Called by Render once the picture is taken in: writes the oldest queued
  // snapshot (if any) from that picture.
  void ServeSnapshot(const RenderPicture& picture);

  int render_type_ = 0;
  int option1_ = 0;  // keep aspect
  int option2_ = 0;  // skip copying

private:
  // The result event of one snapshot request (status 0 written, -1 failed).
  void ReportSnapshot(int event, const char* path);
  int WriteJpeg(int width, int height, int y_line_size, const uint8_t* y, const uint8_t* u,
                const uint8_t* v, const char* path);
  int WriteBmp(int width, int height, int y_line_size, const uint8_t* y, const uint8_t* u,
               const uint8_t* v, const char* path);

  CCliPlayerBase* const player_;
  std::atomic<ZRHandle> event_handle_;
  CClientCallback* const callback_;
  // Null when it could not be allocated: every snapshot then fails.
  std::unique_ptr<uint8_t[]> work_buffer_;
  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<bool> opened_{false};
  CSnapshotQueue snapshots_;
  mutable std::mutex osd_lock_;
  OsdState osd_{};
};
