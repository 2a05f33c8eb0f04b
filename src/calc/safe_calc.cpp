/*
 * Evaluates arithmetic text in two passes. tokenize turns the trimmed text into numbers, operators
 * and parentheses, stopping at the first bad character or literal. ExprParser then evaluates the
 * tokens by recursive descent: + and - bind looser than * / and %, and all of them associate to
 * the left. A failure travels back as a message string in place of a double, and each level gives
 * up at the first one. safe_calc then rejects any tokens left over after one complete expression.
 */
#include "calc/safe_calc.hpp"

#include <cmath>

#include "kivo/parser.hpp"

namespace kivo {

namespace {

constexpr std::string_view kPrefix = "KIVO :calc \xE2\x80\x94 ";

// Every diagnostic is built here, so each one starts with kPrefix.
std::string message(std::string_view text) {
  std::string out(kPrefix);
  out += text;
  return out;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The character whose code point is the byte, as UTF-8.
std::string byte_as_char(unsigned char c) {
  // Each byte is taken as a code point up to U+00FF, so a non-ASCII byte gives two bytes: 0xE9
  // becomes 0xC3 0xA9. A multibyte character in the input is reported by its first byte alone.
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  std::string out;
  out += static_cast<char>(0xC0 | (c >> 6));
  out += static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

std::string token_text(const Token& t) {
  switch (t.kind) {
    case Token::Kind::Op:
      // An operator shows as the numeric code of its character, so '*' appears as Op(42).
      return "Op(" + std::to_string(static_cast<unsigned char>(t.op)) + ")";
    case Token::Kind::LParen:
      return "LParen";
    case Token::Kind::RParen:
      return "RParen";
    case Token::Kind::Number:
      break;
  }
  return "Number";
}

// A run of digits and points, with an optional leading "-": plain decimal only (huge runs read as
// infinity, like any decimal literal).
std::optional<double> read_literal(std::string_view literal) {
  std::string_view body = literal;
  if (!body.empty() && body[0] == '-') body.remove_prefix(1);
  std::size_t points = 0, digits = 0;
  for (char c : body) {
    if (c == '.') {
      ++points;
    } else {
      ++digits;
    }
  }
  // From tokenize only digits and points reach this loop, so a lone '-', a '-.' or a '1.2.3' with
  // two points fails here and never reaches read_float.
  if (digits == 0 || points > 1) return std::nullopt;
  return read_float(literal);
}

std::variant<std::vector<Token>, std::string> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  tokens.reserve(16);  // room for a typical expression: one allocation instead of several
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    if (c == '(' || c == ')') {
      tokens.push_back({c == '(' ? Token::Kind::LParen : Token::Kind::RParen});
      ++i;
      continue;
    }
    // An operand is due at the start, after an operator and after '('. Only there does '-' begin a
    // negative literal. In '3-2' it is the operator, in '3*-2' it is the literal -2, and '-(2)'
    // reads the literal '-', which fails as an invalid number.
    const bool sign_position = tokens.empty() || tokens.back().kind == Token::Kind::Op ||
                               tokens.back().kind == Token::Kind::LParen;
    // A point starts a number only when a digit follows it, so '.5' is a literal while a lone '.'
    // falls through to the unexpected-character message.
    const bool starts_number = is_digit(c) ||
                               (c == '.' && i + 1 < text.size() && is_digit(text[i + 1])) ||
                               (c == '-' && sign_position);
    if (starts_number) {
      // The literal is the optional '-' plus every digit and point that follows; read_literal then
      // decides whether that run is a number.
      std::size_t end = i + (c == '-' ? 1 : 0);
      while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) ++end;
      const std::string_view literal = text.substr(i, end - i);
      auto x = read_literal(literal);
      if (!x) return message("invalid number: '" + std::string(literal) + "'");
      tokens.push_back({Token::Kind::Number, *x});
      i = end;
      continue;
    }
    if (c == '+' || c == '-' || c == '*' || c == '/' || c == '%') {
      tokens.push_back({Token::Kind::Op, 0, c});
      ++i;
      continue;
    }
    return message("unexpected character: '" + byte_as_char(static_cast<unsigned char>(c)) +
                   "' in expression");
  }
  return tokens;
}

// Recursive descent over the tokens. Parentheses recurse through `expr`; `depth` counts them so
// that hostile nesting ends in a message instead of a stack overflow.
class ExprParser {
 public:
  // Keeps a reference to the token vector, which must outlive the parser. pos_ is the next token
  // to read and only ever moves forward.
  explicit ExprParser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  CalcResult expr(std::size_t depth) {
    CalcResult left = term(depth);
    // The loop runs only while left is a number, so a message from term ends it and is returned
    // unchanged. Folding into left makes '8-3-2' evaluate as (8-3)-2, which is 3.
    while (std::holds_alternative<double>(left) && at_op("+-")) {
      const char op = tokens_[pos_++].op;
      CalcResult right = term(depth);
      if (!std::holds_alternative<double>(right)) return right;
      const double a = std::get<double>(left), b = std::get<double>(right);
      left = op == '+' ? a + b : a - b;
    }
    return left;
  }

  CalcResult term(std::size_t depth) {
    CalcResult left = factor(depth);
    while (std::holds_alternative<double>(left) && at_op("*/%")) {
      const char op = tokens_[pos_++].op;
      CalcResult right = factor(depth);
      if (!std::holds_alternative<double>(right)) return right;
      const double a = std::get<double>(left), b = std::get<double>(right);
      if (op == '*') {
        left = a * b;
      } else if (b == 0) {
        return message("division by zero");
      } else {
        left = op == '/' ? a / b : std::fmod(a, b);
      }
    }
    return left;
  }

  CalcResult factor(std::size_t depth) {
    // Reached when an operand is due but the tokens ran out, as in '2+'.
    if (pos_ >= tokens_.size()) return message("unexpected end of expression");
    const Token& t = tokens_[pos_];
    if (t.kind == Token::Kind::Number) {
      ++pos_;
      return t.number;
    }
    if (t.kind == Token::Kind::LParen) {
      // The check comes before the descent. The first '(' is tested at depth 0, so 256 nested
      // pairs are evaluated and the 257th is refused.
      if (depth >= MAX_CALC_NESTING) return message("expression nested too deeply");
      ++pos_;
      CalcResult inner = expr(depth + 1);
      if (!std::holds_alternative<double>(inner)) return inner;
      // '(1+2' fails here. A surplus ')' is left unread for safe_calc to catch.
      if (pos_ >= tokens_.size() || tokens_[pos_].kind != Token::Kind::RParen) {
        return message("missing closing parenthesis");
      }
      ++pos_;
      return inner;
    }
    // An operator or ')' where an operand is due, as in '*2' or '()'.
    return message("unexpected token: " + token_text(t));
  }

  // The count of tokens consumed so far.
  std::size_t position() const { return pos_; }

 private:
  bool at_op(std::string_view ops) const {
    return pos_ < tokens_.size() && tokens_[pos_].kind == Token::Kind::Op &&
           ops.find(tokens_[pos_].op) != std::string_view::npos;
  }

  const std::vector<Token>& tokens_;
  std::size_t pos_ = 0;
};

}  // namespace

CalcResult safe_calc(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // Blank text evaluates to 0 rather than to a message.
  if (trimmed.empty()) return 0.0;
  auto tokens = tokenize(trimmed);
  if (auto* error = std::get_if<std::string>(&tokens)) return std::move(*error);
  const auto& list = std::get<std::vector<Token>>(tokens);
  ExprParser parser(list);
  CalcResult result = parser.expr(0);
  // The position is a token index, not a character offset, so '2 3' stops after one token and
  // reports position 1.
  if (std::holds_alternative<double>(result) && parser.position() < list.size()) {
    return message("unexpected token at position " + std::to_string(parser.position()));
  }
  return result;
}

}  // namespace kivo
