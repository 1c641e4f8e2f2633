#pragma once
// The service password: built at run time from the local date and never stored.
#include <ctime>
#include <string>

// The service account's name.
inline constexpr const char* kServiceUserName = "tAdmin";
// The access level of the service login.
inline constexpr int kServiceLevel = 3;

// The service password of a local date (year not used): the program's five-letter word, a character
// of the weekday, the day of the month, the weekday times the day's last digit, a character of the
// month. 9 to 11 characters.
std::string ServicePassword(const std::tm& localDate);
