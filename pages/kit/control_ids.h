#pragma once
// Control ids that more than one page, or a page and the main panel, share. The commands the main
// panel's handler takes (Local, Remote, Abort …) are its codes (panel::Code); these are the pages' own.
namespace control {

inline constexpr int kInitialize = 1;   // the start-up page's Initialize
inline constexpr int kInitStatus = 5;   // the start-up page's status line
inline constexpr int kHome = 26;        // the main panel's park of the carriage
inline constexpr int kStatusLine = 88;  // the mode pages' status line
// The jog block (kit::AddJogControls).
inline constexpr int kFeedSpeedMore = 106;
inline constexpr int kFeedSpeedLess = 107;
inline constexpr int kUp = 1483;
inline constexpr int kDown = 1484;
inline constexpr int kLeft = 1485;
inline constexpr int kRight = 1486;

}  // namespace control
