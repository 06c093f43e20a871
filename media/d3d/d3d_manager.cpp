/*
 * Implements the render manager: Create makes the device, then displays and overlay texts are
 * made, kept in owned lists and handed out as their addresses, and each frame runs BeginScene, the
 * draw calls and EndScene under the one lock. Handles given back are only compared with list
 * entries, so an unknown or released handle makes the call fail or do nothing. EndScene marks a
 * lost device, and CheckDevice recovers it.
 */
#include "media/d3d/d3d_manager.h"

#include <algorithm>
#include <new>

#include "media/d3d/display.h"
#include "media/d3d/font_atlas_text.h"
#include "media/d3d/overlay_text.h"
#include "media/d3d/render_debug.h"
#include "platform/win32/time.h"

namespace {

// For printing an HRESULT with %x.
unsigned Hr(HRESULT hr) { return static_cast<unsigned>(hr); }

// A handle is matched by address against the owned objects, so one that was never issued or was
// released finds nothing and is not dereferenced; 0 finds nothing.
template <typename T>
T* FindIn(const std::vector<std::unique_ptr<T>>& list, intptr_t handle) {
  if (!handle) return nullptr;
  for (const auto& item : list) {
    if (reinterpret_cast<intptr_t>(item.get()) == handle) return item.get();
  }
  return nullptr;
}

// The item must be in the list, as callers ensure by finding it first; erasing destroys it.
template <typename T>
void EraseFrom(std::vector<std::unique_ptr<T>>* list, T* item) {
  list->erase(std::find_if(list->begin(), list->end(),
                           [item](const std::unique_ptr<T>& p) { return p.get() == item; }));
}

}  // namespace

CD3DManager::CD3DManager() = default;

CD3DManager::~CD3DManager() { ReleaseAll(); }

CDisplay* CD3DManager::FindDisplay(intptr_t handle) const { return FindIn(displays_, handle); }

OverlayText* CD3DManager::FindText(intptr_t handle) const { return FindIn(texts_, handle); }

// Releases objects made on the device before the device, and the device before the Direct3D
// object; each pointer is reset, so a second call does nothing more.
void CD3DManager::ReleaseAll() {
  if (atlas_) atlas_->Release();
  atlas_.reset();
  for (auto& text : texts_) text->Release();
  texts_.clear();
  displays_.clear();
  for (auto& shader : shaders_) {
    delete shader;
    shader = nullptr;
  }
  if (m_pDevice) m_pDevice->Release();
  m_pDevice = nullptr;
  if (m_pD3D) m_pD3D->Release();
  m_pD3D = nullptr;
}

// One device per manager: a second Create fails and leaves the first untouched, and a failed
// device creation drops the Direct3D object through ReleaseAll.
bool CD3DManager::Create(HWND window, int width, int height, int back_buffers) {
  std::lock_guard<std::mutex> lock(lock_);
  if (m_pDevice) {
    RenderDebug()->Error("CreateBackBuffer: D3D Device was already created!");
    return false;
  }
  // No rounding: the back buffer is exactly the picture.
  if (!window || width <= 0 || height <= 0 || width % 4 != 0 || height % 4 != 0) {
    // E.g. 640 x 360 passes; 642 x 360 fails since 642 % 4 = 2.
    RenderDebug()->Error("CD3DManager::Create() Invalid args!");
    return false;
  }
  if (!CreateDevice(window, width, height, back_buffers)) {
    ReleaseAll();
    return false;
  }
  return true;
}

bool CD3DManager::SetImageBuffer(intptr_t* display, int width, int height, int id,
                                 const RECT* rect) {
  std::lock_guard<std::mutex> lock(lock_);
  // The out handle is zeroed first so every failure leaves 0 in it.
  if (display) *display = 0;
  if (!m_pDevice) {
    RenderDebug()->Error("CD3DManager::SetImageBuffer() D3D Device wasn't created!");
    return false;
  }
  // The id is compared as unsigned, so a negative id wraps to a large value and fails like ids
  // above 9.
  if (!display || !rect || width <= 0 || height <= 0 || static_cast<unsigned>(id) > 9u) {
    RenderDebug()->Error("CD3DManager::SetImageBuffer() invalid args!");
    return false;
  }
  // The display shares the manager's shader cache; it joins the list only after its own Create
  // succeeds, otherwise the unique pointer frees it.
  std::unique_ptr<CDisplay> made(CreateDisplay(id, m_pDevice, shaders_));
  if (!made) return false;
  if (!made->Create(width, height, id, rect)) return false;
  *display = reinterpret_cast<intptr_t>(made.get());
  displays_.push_back(std::move(made));
  return true;
}

bool CD3DManager::ReleaseImageBuffer(intptr_t display) {
  std::lock_guard<std::mutex> lock(lock_);
  CDisplay* found = FindDisplay(display);
  if (!found) return false;
  EraseFrom(&displays_, found);
  return true;
}

bool CD3DManager::SetOverlayText(intptr_t* text_id, const char* text, const LOGFONTA* font) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!m_pDevice) {
    RenderDebug()->Error("CD3DManager::SetOverlayText() D3D Device wasn't created!");
    return false;
  }
  if (!text_id || !text || !font) {
    RenderDebug()->Error("CD3DManager::SetOverlayText() invalid args!");
    return false;
  }
  *text_id = 0;
  // The id is zeroed only after the checks, so a null id pointer is never written; it stays 0 on
  // any later failure.
  std::unique_ptr<OverlayText> made(new (std::nothrow) OverlayText);
  if (!made) return false;
  made->SetDevice(m_pDevice);
  if (FAILED(made->SetText(text, font))) return false;
  *text_id = reinterpret_cast<intptr_t>(made.get());
  texts_.push_back(std::move(made));
  return true;
}

bool CD3DManager::ReleaseOverlayText(intptr_t text_id) {
  std::lock_guard<std::mutex> lock(lock_);
  OverlayText* found = FindText(text_id);
  if (!found) return false;
  // Its resources are released before the erase destroys the object.
  found->Release();
  EraseFrom(&texts_, found);
  return true;
}

bool CD3DManager::GetOverlayTextWH(intptr_t text_id, int* width, int* height) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!m_pDevice) {
    RenderDebug()->Error("CD3DManager::GetOverlayTextWH() D3D Device wasn't created!");
    return false;
  }
  OverlayText* found = FindText(text_id);
  if (!found) return false;
  return found->GetSize(width, height);
}

bool CD3DManager::SetDynamicText(const char* face, unsigned int point_size) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!m_pDevice) {
    RenderDebug()->Error("CD3DManager::SetDynamicText() D3D Device wasn't created!");
    return false;
  }
  if (!face || point_size == 0) {
    RenderDebug()->Error("CD3DManager::SetDynamicText() invalid args!");
    return false;
  }
  // The old atlas goes first, so a failed replacement leaves no atlas and DrawDynamicText draws
  // nothing.
  if (atlas_) atlas_->Release();
  atlas_.reset();
  std::unique_ptr<FontAtlasText> made(new (std::nothrow) FontAtlasText(face, point_size));
  if (!made) return false;
  // The atlas is built on the device before its draw resources; either failing releases it and
  // returns false.
  if (FAILED(made->BuildAtlas(m_pDevice)) || FAILED(made->CreateDrawResources())) {
    made->Release();
    return false;
  }
  atlas_ = std::move(made);
  return true;
}

bool CD3DManager::ReleaseDynamicText() {
  std::lock_guard<std::mutex> lock(lock_);
  if (atlas_) atlas_->Release();
  atlas_.reset();
  return true;
}

bool CD3DManager::Fill(intptr_t display, int red, int green, int blue) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!m_pDevice) {
    RenderDebug()->Error("CD3DManager::Fill() D3D Device wasn't created!");
    return false;
  }
  CDisplay* found = FindDisplay(display);
  return found && found->Fill(red, green, blue);
}

// No device check is needed here: a display can only exist after the device was made.
bool CD3DManager::UpdateImage(intptr_t display, const uint8_t* picture) {
  std::lock_guard<std::mutex> lock(lock_);
  CDisplay* found = FindDisplay(display);
  return found && found->Update(picture);
}

bool CD3DManager::UpdateImageYUV(intptr_t display, const uint8_t* y, const uint8_t* u,
                                 const uint8_t* v) {
  std::lock_guard<std::mutex> lock(lock_);
  CDisplay* found = FindDisplay(display);
  return found && found->UpdateYUV(y, u, v);
}

bool CD3DManager::BeginScene(uint8_t clear, D3DCOLOR color) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!m_pDevice) return false;
  // Clearing is optional and its result is not checked; only a failure of BeginScene is reported.
  if (clear) m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0);
  const HRESULT hr = m_pDevice->BeginScene();
  if (FAILED(hr)) {
    RenderDebug()->Error("m_pDevice->BeginScene() failed!\nhr=%x", Hr(hr));
    return false;
  }
  return true;
}

bool CD3DManager::DrawImage(intptr_t display, int mode, const RECT* rect) {
  std::lock_guard<std::mutex> lock(lock_);
  CDisplay* found = FindDisplay(display);
  return found && found->Draw(mode, rect);
}

bool CD3DManager::DrawOverlayText(intptr_t text_id, D3DCOLOR color, const RECT* rect) {
  std::lock_guard<std::mutex> lock(lock_);
  OverlayText* found = FindText(text_id);
  if (found && rect) found->Draw(color, rect);
  // True whether or not the text was found and drawn.
  return true;
}

bool CD3DManager::DrawDynamicText(int x, int y, D3DCOLOR color, const char* text) {
  std::lock_guard<std::mutex> lock(lock_);
  if (atlas_ && text) {
    atlas_->DrawString(static_cast<float>(x), static_cast<float>(y), color, text);
  }
  return true;
}

bool CD3DManager::EndScene() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!m_pDevice) return false;
  m_pDevice->EndScene();
  const HRESULT hr = m_pDevice->Present(nullptr, nullptr, 0, nullptr);
  if (SUCCEEDED(hr)) return true;
  // Unsigned subtraction keeps the interval right across tick wraparound: last 4294967000 and now
  // 1000 give 1296, still inside 10000, so no report.
  const DWORD now = GetTickCount();
  if (now - last_present_report_ >= kPresentReportInterval) {
    last_present_report_ = now;
    RenderDebug()->Error("m_pDevice->Present FAILED!\nhr=%x", Hr(hr));
  }
  // Only a lost device is marked; CheckDevice then waits for it and resets it.
  if (hr == D3DERR_DEVICELOST) device_lost_ = 1;
  return false;
}

bool CD3DManager::HasDevice() const {
  std::lock_guard<std::mutex> lock(lock_);
  return m_pDevice != nullptr;
}

bool CD3DManager::IsDeviceLost() const {
  std::lock_guard<std::mutex> lock(lock_);
  return device_lost_ != 0;
}

size_t CD3DManager::DisplayCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return displays_.size();
}

size_t CD3DManager::OverlayTextCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return texts_.size();
}
