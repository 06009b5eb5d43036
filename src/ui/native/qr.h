// The authenticator set-up as the account view shows it: the URI as a QR code and the secret
// cut into groups of four.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nyro::ui::native {

// A QR code's modules, row by row; size 0 when the text could not be encoded.
struct QrCode {
  int size = 0;
  std::vector<bool> dark;
  bool at(int col, int row) const {
    return dark[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) +
                static_cast<std::size_t>(col)];
  }
};

// The code of text (as bytes) at error-correction level M, in the smallest version that holds
// it.
QrCode qr_code(std::string_view text);

// The secret in groups of four characters: the first four groups on the first line, every
// further group on the second, joined by single blanks.
std::vector<std::string> secret_lines(std::string_view secret);

}  // namespace nyro::ui::native
