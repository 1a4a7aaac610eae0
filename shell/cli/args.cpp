/*
 * Turns the argument words into a CliOptions or an error text in French. The first word left after
 * the window's options picks the command; each later word is then sorted into option or
 * positional, and the positionals are checked at the end against what that command takes.
 * takes_value and is_flag say which options a command has, while apply_value and apply_flag store
 * them, so a new option needs an entry on both sides. is_cli_invocation and parse_cli share
 * window_words and so agree on where the window's options end.
 */
#include "shell/cli/args.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace ondira {

namespace {

// "help" is absent on purpose of the lookup: parse_cli handles it before coming here, and "help
// help" is therefore an unknown command.
std::optional<CliCommand> command_of(std::string_view word) {
    if (word == "send") return CliCommand::Send;
    if (word == "receive") return CliCommand::Receive;
    if (word == "list") return CliCommand::List;
    if (word == "pair") return CliCommand::Pair;
    if (word == "trusted") return CliCommand::Trusted;
    return std::nullopt;
}

bool is_help(std::string_view word) { return word == "--help" || word == "-h"; }

Result<double> parse_seconds(std::string_view option, std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text, such as "5s" or "2,5". from_chars also reads "nan",
    // which both range comparisons would let through, hence isfinite.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 ||
        value > MAX_WAIT_S)
        return fail("valeur invalide pour " + std::string(option) + " : « " + std::string(text) +
                    " » (un nombre de secondes entre 0 et 3600 attendu)");
    return value;
}

Result<std::uint32_t> parse_mbits(std::string_view option, std::string_view text) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Reading into an unsigned type refuses "-1", a value too large for 32 bits sets ec, and
    // "10.5" stops at the dot, so the end check refuses it.
    if (ec != std::errc() || end != text.data() + text.size() || value < MIN_LIMIT_MBITS || value > MAX_LIMIT_MBITS)
        return fail("valeur invalide pour " + std::string(option) + " : « " + std::string(text) +
                    " » (un nombre entier de Mbit/s entre 1 et 100000 attendu)");
    return value;
}

// One option word, split at "=" when it carries its value.
struct OptionWord {
    std::string_view name;
    std::optional<std::string_view> value;
};

// Splits at the first "=", so "--dir=a=b" gives "--dir" and "a=b". "--dir=" gives an empty value,
// which differs from no value: with none, parse_cli takes the next word. The views point into
// `word` and must not outlive its text.
OptionWord split_option(std::string_view word) {
    auto eq = word.find('=');
    if (eq == std::string_view::npos) return {word, std::nullopt};
    return {word.substr(0, eq), word.substr(eq + 1)};
}

// An option that neither this nor is_flag accepts for the command is reported as unknown, even
// when another command has it: "receive --wait 3" fails.
bool takes_value(CliCommand command, std::string_view name) {
    switch (command) {
        case CliCommand::Send: return name == "--to" || name == "--wait" || name == "--limit";
        case CliCommand::Receive: return name == "--dir";
        case CliCommand::List: return name == "--wait";
        case CliCommand::Pair: return name == "--wait";
        case CliCommand::Trusted: return false;
        case CliCommand::Help: return false;
    }
    return false;
}

bool is_flag(CliCommand command, std::string_view name) {
    // --verbose is settled here for four commands at once, which is why Send and Pair need no case
    // below.
    if (name == "--verbose" && command != CliCommand::Help && command != CliCommand::Trusted) return true;
    switch (command) {
        case CliCommand::Receive: return name == "--yes" || name == "--once" || name == "--retry";
        case CliCommand::List: return name == "--json";
        case CliCommand::Trusted: return name == "--json";
        default: return false;
    }
}

// Expects a name that takes_value accepted; any other name would be ignored and still count as
// success.
Status apply_value(CliOptions& o, std::string_view name, std::string_view value) {
    if (name == "--to") {
        // Reached by "--to=" or an empty next word. Without this, parse_cli would later report
        // --to as missing, since it tells that by an empty string.
        if (value.empty()) return fail("l'option --to demande un appareil");
        o.to = std::string(value);
    } else if (name == "--wait") {
        o.wait_s = TRY(parse_seconds(name, value));
    } else if (name == "--limit") {
        o.limit_mbits = TRY(parse_mbits(name, value));
    } else if (name == "--dir") {
        if (value.empty()) return fail("l'option --dir demande un dossier");
        o.dir = std::string(value);
    }
    return {};
}

void apply_flag(CliOptions& o, std::string_view name) {
    if (name == "--yes") o.yes = true;
    if (name == "--once") o.once = true;
    if (name == "--retry") o.retry = true;
    if (name == "--json") o.json = true;
    if (name == "--verbose") o.verbose = true;
}

}  // namespace

std::string_view command_name(CliCommand command) {
    switch (command) {
        case CliCommand::Send: return "send";
        case CliCommand::Receive: return "receive";
        case CliCommand::List: return "list";
        case CliCommand::Pair: return "pair";
        case CliCommand::Trusted: return "trusted";
        case CliCommand::Help: return "help";
    }
    return "help";
}

namespace {

// How many of the first words are the window's own options, with their
// values: the tests' page folder and the display GTK reads.
std::size_t window_words(const std::vector<std::string_view>& args) {
    // Counts two words for "--display :0" and one for "--display=:0", and stops at the first word
    // that is something else: "--display :0 send" gives 2.
    std::size_t i = 0;
    while (i < args.size()) {
        const OptionWord option = split_option(args[i]);
        if (option.name != "--test-page-dir" && option.name != "--display") break;
        i += option.value ? 1 : 2;  // its value, the next word
    }
    // A last "--display" without its value counts 2 with one word left. The cap keeps the result
    // within the list, as parse_cli uses it as an iterator offset.
    return std::min(i, args.size());
}

}  // namespace

bool is_cli_invocation(const std::vector<std::string_view>& args) {
    // Everything but the window's options, mistakes included, is the command
    // line's to answer: a typo must not open a window (or fail for want of a
    // display).
    for (std::string_view word : args)
        if (word == "--headless") return false;
    // True when at least one word follows the window's own options; with no words at all, 0 < 0 is
    // false and the window opens.
    return window_words(args) < args.size();
}

Status check_headless_arguments(const std::vector<std::string_view>& args) {
    for (std::string_view word : args)
        if (word != "--headless" && word != "--exit-on-eof")
            return fail(word.size() > 1 && word[0] == '-' ? "option inconnue pour --headless : " + std::string(word)
                                                          : "argument inattendu : « " + std::string(word) + " »");
    return {};
}

Result<CliOptions> parse_cli(const std::vector<std::string_view>& all_args) {
    // Window options ahead of a mistake say nothing about it.
    const std::vector<std::string_view> args(all_args.begin() + static_cast<std::ptrdiff_t>(window_words(all_args)),
                                             all_args.end());
    CliOptions o;
    // A fresh CliOptions already has the command Help, so returning it untouched asks for the
    // general help.
    if (args.empty() || is_help(args[0])) return o;
    if (args[0] == "--version") {
        if (args.size() > 1) return fail("argument inattendu : « " + std::string(args[1]) + " »");
        o.version = true;
        return o;
    }
    if (args[0] == "help") {
        if (args.size() > 2) return fail("argument inattendu : « " + std::string(args[2]) + " »");
        if (args.size() == 2) {
            o.help_on = command_of(args[1]);
            if (!o.help_on) return fail("commande inconnue : « " + std::string(args[1]) + " »");
        }
        return o;
    }
    const std::optional<CliCommand> command = command_of(args[0]);
    // Has to come before the general test for a leading dash, which would call this known option
    // unknown.
    if (args[0] == "--exit-on-eof") return fail("l'option --exit-on-eof va avec --headless");
    // The name is cut at "=" so that "--foo=bar" is reported as "--foo". The size test leaves a
    // lone "-" to the unknown command error below.
    if (!command && args[0].size() > 1 && args[0][0] == '-')
        return fail("option inconnue : " + std::string(split_option(args[0]).name));
    if (!command) return fail("commande inconnue : « " + std::string(args[0]) + " »");

    // Help wins over every other word, mistakes included.
    for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
        if (is_help(args[i])) {
            o.help_on = command;
            return o;
        }
    }

    o.command = *command;
    // Set before the options are read, so that --wait replaces it.
    o.wait_s = *command == CliCommand::List ? DEFAULT_LIST_WAIT_S : DEFAULT_SEND_WAIT_S;
    bool options_ended = false;
    std::vector<std::string_view> positional;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view word = args[i];
        // Words shorter than two characters, a lone "-" or an empty one, are positional; testing
        // the size first also keeps word[0] from being read on an empty word.
        if (options_ended || word.size() < 2 || word[0] != '-') {
            positional.push_back(word);
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        const OptionWord option = split_option(word);
        if (takes_value(*command, option.name)) {
            std::string_view value;
            if (option.value) {
                value = *option.value;
            } else {
                if (i + 1 >= args.size()) return fail("l'option " + std::string(option.name) + " demande une valeur");
                // The next word is taken as it stands, even with a leading dash, and the increment
                // keeps the loop from reading it again as an option or argument: in "--dir -x",
                // the folder is "-x".
                value = args[++i];
            }
            TRY(apply_value(o, option.name, value));
        } else if (is_flag(*command, option.name)) {
            // Refuses "--json=1" and also "--json=", whose value is present though empty.
            if (option.value) return fail("l'option " + std::string(option.name) + " ne prend pas de valeur");
            apply_flag(o, option.name);
        } else {
            return fail("option inconnue pour " + std::string(args[0]) + " : " + std::string(option.name));
        }
    }

    // Counts are checked once all words are read, so options may stand before, between or after
    // the arguments.
    if (*command == CliCommand::Send) {
        if (positional.empty()) return fail("aucun fichier ni dossier à envoyer");
        if (o.to.empty()) return fail("option --to manquante (le nom, l'identifiant ou l'adresse de l'appareil)");
        for (std::string_view p : positional) o.paths.emplace_back(p);
    } else if (*command == CliCommand::Pair) {
        if (positional.empty()) return fail("aucun appareil à associer (son nom, son identifiant ou son adresse)");
        if (positional.size() > 1) return fail("argument inattendu : « " + std::string(positional[1]) + " »");
        // The device to pair goes into the same field that --to fills for send.
        o.to = std::string(positional.front());
    } else if (*command == CliCommand::Trusted && !positional.empty()) {
        if (positional.front() != "remove")
            return fail("argument inattendu : « " + std::string(positional.front()) + " »");
        if (positional.size() < 2) return fail("trusted remove demande le nom ou l'identifiant d'un appareil");
        if (positional.size() > 2) return fail("argument inattendu : « " + std::string(positional[2]) + " »");
        o.remove_id = std::string(positional[1]);
    } else if (!positional.empty()) {
        return fail("argument inattendu : « " + std::string(positional.front()) + " »");
    }
    return o;
}

}  // namespace ondira
