/*
 * Translates SDL key codes and modifier bits into Windows' terms by computation alone; no state is
 * kept, so calls may come in any order.
 */
#include "keyboard.h"

namespace winlayer::video::sdl {

// KMOD_ALT joins the left and right bits, so either key is enough.
bool AltDown(Uint16 modifiers) { return (modifiers & KMOD_ALT) != 0; }
bool ShiftDown(Uint16 modifiers) { return (modifiers & KMOD_SHIFT) != 0; }

UINT VirtualKeyOf(SDL_Keycode key) {
  // SDL's letters are lower-case ASCII, virtual keys upper-case: SDLK_c gives 'A' + 2 = 'C'.
  if (key >= SDLK_a && key <= SDLK_z) {
    return static_cast<UINT>('A' + (key - SDLK_a));
  }
  if (key >= SDLK_0 && key <= SDLK_9) {
    return static_cast<UINT>('0' + (key - SDLK_0));
  }
  // Both number F1 to F12 without gaps: SDLK_F5 gives VK_F1 + 4 = VK_F5.
  if (key >= SDLK_F1 && key <= SDLK_F12) {
    return static_cast<UINT>(VK_F1 + (key - SDLK_F1));
  }
  switch (key) {
    case SDLK_BACKSPACE:
      return VK_BACK;
    case SDLK_TAB:
      return VK_TAB;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return VK_RETURN;
    // Left and right merge here, so the result no longer tells which was pressed.
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT:
      return VK_MENU;
    case SDLK_ESCAPE:
      return VK_ESCAPE;
    case SDLK_SPACE:
      return VK_SPACE;
    case SDLK_PAGEUP:
      return VK_PRIOR;
    case SDLK_PAGEDOWN:
      return VK_NEXT;
    case SDLK_END:
      return VK_END;
    case SDLK_HOME:
      return VK_HOME;
    case SDLK_LEFT:
      return VK_LEFT;
    case SDLK_UP:
      return VK_UP;
    case SDLK_RIGHT:
      return VK_RIGHT;
    case SDLK_DOWN:
      return VK_DOWN;
    case SDLK_INSERT:
      return VK_INSERT;
    case SDLK_DELETE:
      return VK_DELETE;
    default:
      return 0;
  }
}

}  // namespace winlayer::video::sdl
