/*
 * Builds the two texts that describe the program to its user, both in French: the help printed in
 * the terminal and the roff source of the manual page. Both draw on the same static tables of
 * commands, options and exit statuses, so an entry added there shows up in both. help_text picks
 * one command's help or the general one, laid out by wrap at 78 columns, while man_page passes the
 * entries through roff and leaves the filling of lines to the formatter. The functions return
 * strings and print nothing.
 */
#include "shell/cli/text.h"

#include <string_view>
#include <vector>

#include "core/version.h"
#include "shell/cli/status.h"

namespace ondira {

namespace {

// The members are views and own nothing, so they must point at text that outlives the tables. The
// string literals and constants used here last as long as the program.
struct OptionDoc {
    std::string_view name;
    std::string_view value;  // empty: a flag
    std::string_view text;
};

// The tables fill this by position. usage and summary have the same type, so swapping them would
// still compile and put each text in the other's place.
struct CommandDoc {
    CliCommand command;
    std::string_view usage;    // after "ondira "
    // Written without a capital or a full stop: the general help prints it bare in its list, and
    // sentence() adds both where it stands alone.
    std::string_view summary;  // one line
    std::vector<std::string_view> paragraphs;
    // Leaves out --help: command_help adds that line itself, and the manual lists it once among
    // the global options.
    std::vector<OptionDoc> options;
};

// The order of the entries is the order of the commands in the usage lines, in the command list
// and in the manual.
const std::vector<CommandDoc>& commands() {
    // Built on the first call, once even with several threads. Neighbouring string pieces join
    // with no space between them, so a piece that ends between two words carries its own space,
    // and only a comma starts a new paragraph. Exit statuses quoted in the prose, such as 5 for
    // left-out entries and 2 for a bad path, are plain digits: a change to CliStatus does not
    // reach them.
    static const std::vector<CommandDoc> docs = {
        {CliCommand::Send,
         "send CHEMIN… --to APPAREIL [--wait S] [--limit MBITS] [--verbose]",
         "envoyer des fichiers et des dossiers à un appareil",
         {"Envoie les fichiers et les dossiers donnés en un seul lot : les dossiers avec tout leur "
          "contenu et leurs chemins relatifs. L'appareil destinataire demande une seule fois s'il "
          "accepte le lot.",
          "APPAREIL est le nom d'un appareil, son identifiant ou son adresse IPv4. Un nom est "
          "cherché sans tenir compte de la casse ; s'il désigne plusieurs appareils, la commande "
          "les énumère et s'arrête. Le nom d'un appareil de confiance désigne cet appareil seul : "
          "s'il ne s'annonce pas, ou ne prouve pas sa clé, rien n'est envoyé, même à un autre appareil "
          "du même nom. Une adresse IPv4 est jointe directement ; si des "
          "appareils de confiance sont enregistrés, la découverte dit d'abord (au plus S secondes) "
          "si l'un d'eux s'annonce à cette adresse, et il doit alors prouver sa clé.",
          "Dans un dossier, un fichier ou un sous-dossier illisible, et un lien qui mène hors du "
          "dossier, sont laissés de côté avec une ligne qui les nomme ; le reste est envoyé, et le "
          "statut de sortie est 5. Un chemin donné sur la ligne de "
          "commande qui est introuvable ou illisible arrête tout avant l'envoi (statut 2).",
          "Sur un terminal, une ligne de progression est redessinée sur place (fichier, n / N, "
          "octets, débit, temps restant). Sinon, une ligne est écrite par fichier terminé.",
          "Ctrl-C annule proprement : l'appareil destinataire garde les fichiers partiels, et un "
          "nouvel envoi des mêmes fichiers reprend où il s'était arrêté."},
         {{"--to", "APPAREIL", "l'appareil destinataire (obligatoire)"},
          {"--wait", "S", "attendre la découverte de l'appareil au plus S secondes (5 par défaut)"},
          {"--limit", "MBITS",
           "envoyer à MBITS Mbit/s au plus, pour cette fois seulement (les réglages ne changent pas)"},
          {"--verbose", "", "écrire aussi les lignes de diagnostic du réseau et des dossiers ([net] …, [desktop] …)"}}},
        {CliCommand::Receive,
         "receive [--dir DOSSIER] [--yes] [--once] [--retry] [--verbose]",
         "annoncer cet appareil et recevoir des fichiers",
         {"Annonce cet appareil sur le réseau local et attend des envois. Sans --yes, chaque lot "
          "est proposé une fois sur le terminal : adresse de l'expéditeur, nom ou nombre de "
          "fichiers, taille. La réponse par défaut est non, et ce qui a été tapé avant que la "
          "question s'affiche n'y répond pas. Sans terminal et sans --yes, tout lot "
          "est refusé. L'acceptation automatique réglée dans la fenêtre ne s'applique pas ici : "
          "--yes la remplace.",
          "La question dit si l'expéditeur a prouvé être un appareil de confiance (son nom "
          "enregistré), s'il n'est pas vérifié, ou avertit quand il se présente comme un appareil de "
          "confiance sans le prouver ; un tel lot n'est jamais accepté sans question : --yes le "
          "refuse, avec une ligne qui dit pourquoi. "
          "Une demande d'association (ondira pair sur l'autre appareil) affiche son code à comparer ; "
          "--yes n'y répond jamais. Quand l'expéditeur a prouvé sa clé sans être un appareil de "
          "confiance, la réponse a accepte le lot et associe cet appareil : le code s'affiche "
          "ensuite sur les deux écrans.",
          "Le chemin de chaque fichier reçu est écrit, avec une ligne de progression pendant la "
          "réception.",
          "Un seul Ondira peut recevoir sur un ordinateur : si la fenêtre ou un autre Ondira "
          "tourne déjà, la commande le dit et s'arrête."},
         {{"--dir", "DOSSIER", "le dossier de réception, pour cette fois seulement (les réglages ne changent pas)"},
          {"--yes", "",
           "accepter chaque lot sans poser de question, sauf celui d'un expéditeur qui se "
           "présente comme un appareil de confiance sans le prouver (refusé)"},
          {"--once", "", "s'arrêter après un lot, reçu entièrement ou refusé"},
          {"--retry", "",
           "si un autre Ondira occupe le port 4455, attendre sans bruit et réessayer (après 5 s, puis un "
           "délai qui double jusqu'à 5 min) au lieu de s'arrêter"},
          {"--verbose", "", "écrire aussi les lignes de diagnostic du réseau ([net] …)"}}},
        {CliCommand::List,
         "list [--json] [--wait S]",
         "lister les appareils du réseau local",
         {"Écrit les appareils trouvés en S secondes : nom, adresse, système, en ligne, temps "
          "d'aller-retour."},
         {{"--json", "", "écrire la liste en JSON, les mêmes enregistrements que discover_devices"},
          {"--wait", "S", "chercher pendant S secondes (2 par défaut)"}}},
        {CliCommand::Pair,
         "pair APPAREIL [--wait S]",
         "associer cet appareil à un autre, en comparant un code",
         {"Ouvre une connexion authentifiée avec l'appareil et affiche un code à six chiffres, sur "
          "ce terminal et sur l'écran de l'autre appareil. Répondez oui seulement si les deux codes "
          "sont identiques : un code différent signale un appareil qui s'interpose. Quand les deux "
          "personnes ont confirmé, chaque appareil enregistre la clé de l'autre parmi ses appareils "
          "de confiance.",
          "Ensuite, un envoi vers cet appareil échoue si un autre appareil répond à sa place, et "
          "ses envois sont présentés comme venant d'un appareil de confiance.",
          "APPAREIL est le nom d'un appareil découvert, son identifiant ou son adresse IPv4. Les "
          "appareils d'une version qui ne sait pas prouver son identité ne peuvent pas être associés."},
         {{"--wait", "S", "attendre la découverte de l'appareil au plus S secondes (5 par défaut)"}}},
        {CliCommand::Trusted,
         "trusted [--json] | trusted remove APPAREIL",
         "lister ou retirer les appareils de confiance",
         {"Sans argument, écrit les appareils de confiance : nom, identifiant, empreinte de la clé, "
          "date d'association et dernière connexion. « trusted remove APPAREIL » retire l'appareil qui a "
          "cet identifiant, ou ce nom d'association (sans tenir compte de la casse) ; si plusieurs "
          "appareils portent ce nom, la commande les énumère avec leur identifiant et ne retire rien. "
          "Il faudra associer de nouveau l'appareil retiré pour qu'il retrouve la confiance."},
         {{"--json", "", "écrire la liste en JSON, les mêmes enregistrements que get_trusted_devices"}}},
    };
    return docs;
}

struct StatusDoc {
    int status;
    std::string_view text;
};

// Nothing ties this list to CliStatus: a new enumerator stays out of the help and the manual until
// it gets a line here. For send, a failure outranks left-out entries, because run_send returns the
// first failure's status before it looks at what was skipped; 5 therefore means that no file
// failed.
const std::vector<StatusDoc>& statuses() {
    static const std::vector<StatusDoc> docs = {
        {CLI_OK, "tout s'est terminé (send : chaque fichier a été reçu)"},
        {CLI_FAILED, "un transfert, une association ou le démarrage a échoué"},
        {CLI_USAGE, "option inconnue, argument manquant ou invalide"},
        {CLI_REFUSED, "l'appareil destinataire a refusé le lot"},
        {CLI_NOT_FOUND, "appareil ou identifiant introuvable, ou nom de plusieurs appareils"},
        {CLI_SKIPPED, "send : des éléments laissés de côté dans un dossier, le reste reçu"},
        {CLI_INTERRUPTED, "interrompu par Ctrl-C"},
    };
    return docs;
}

// The NAME line as whatis(1) reads it: the name, " - ", what it does.
constexpr std::string_view NAME_LINE = "ondira - envoyer des fichiers entre les ordinateurs du réseau local";
// The day these texts last changed, for the manual page's footer.
constexpr std::string_view MANUAL_DATE = "2027-01-03";

#ifdef _WIN32
// The window is not built for Windows yet: only "no command" needs it.
constexpr std::string_view OVERVIEW =
    "La fenêtre d'Ondira n'existe pas encore sous Windows : sans commande, ondira le dit et "
    "s'arrête. « ondira --headless » lance le cœur sans fenêtre, piloté par des lignes JSON. Les "
    "commandes ci-dessous utilisent les mêmes réglages, la même identité d'appareil et le même "
    "dossier de réception, dans %APPDATA%\\Ondira.";
// Both branches must define OVERVIEW, BESIDE_WINDOW and EXIT_ON_EOF, since the code below uses the
// three names whatever the platform.
constexpr std::string_view BESIDE_WINDOW =
    "send et list fonctionnent à côté d'un autre Ondira ouvert sur le même ordinateur (--headless "
    "ou receive) : ils ne font qu'écouter la découverte, sans s'annoncer ni occuper le port 4455.";
constexpr std::string_view EXIT_ON_EOF =
    "avec --headless : quand l'entrée standard se ferme, attendre la fin des transferts en cours, "
    "puis s'arrêter avec le statut 0 (sans elle, le cœur continue de servir le réseau jusqu'à "
    "Ctrl-C ou la fermeture de la console)";
#else
constexpr std::string_view OVERVIEW =
    "Sans commande, Ondira ouvre sa fenêtre ; « ondira --headless » lance le même cœur sans "
    "fenêtre, piloté par des lignes JSON. Les commandes ci-dessous utilisent les mêmes réglages, "
    "la même identité d'appareil et le même dossier de réception.";
// For send, the promise not to announce rests on find_target, which starts discovery with announce
// set to false. A change to that call would make this text untrue.
constexpr std::string_view BESIDE_WINDOW =
    "send et list fonctionnent à côté d'une fenêtre Ondira ouverte sur le même ordinateur : ils "
    "ne font qu'écouter la découverte, sans s'annoncer ni occuper le port 4455.";
constexpr std::string_view EXIT_ON_EOF =
    "avec --headless : quand l'entrée standard se ferme, attendre la fin des transferts en cours, "
    "puis s'arrêter avec le statut 0 (sans elle, le cœur continue de servir le réseau jusqu'à "
    "SIGINT ou SIGTERM)";
#endif

// The options of `ondira` itself, before or instead of a command.
const std::vector<OptionDoc>& global_options() {
    static const std::vector<OptionDoc> docs = {
        {"--headless", "",
         "lancer le cœur sans fenêtre, piloté par une ligne JSON par commande sur l'entrée standard ; "
         "il annonce sa version sur une première ligne quand il est prêt"},
        {"--exit-on-eof", "", EXIT_ON_EOF},
        {"--version", "", "écrire la version d'Ondira et s'arrêter"},
        {"--help", "", "écrire l'aide générale, ou celle d'une commande (ondira COMMANDE --help)"},
    };
    return docs;
}

// Lines of at most `width` columns (counted in characters), words kept whole.
std::string wrap(std::string_view text, std::size_t width, std::string_view indent) {
    std::string out;
    std::string line(indent);
    // The indent is counted in bytes, so it has to be plain ASCII, as the spaces passed by the
    // callers are. From here on, columns above indent.size() means that the line already holds a
    // word.
    std::size_t columns = indent.size();
    auto chars = [](std::string_view s) {
        std::size_t n = 0;
        // Counts only the bytes that start a character: UTF-8 continuation bytes have the form
        // 10xxxxxx and add 0. The word clé takes four bytes but counts as 3, so accented text is
        // not wrapped too early.
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        // The last word has no space after it. end is then the size of the text and pos becomes
        // one more, which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(pos, end - pos);
        pos = end + 1;
        // Two spaces in a row, or one at the start, give an empty word; dropping it keeps stray
        // spaces out of the lines.
        if (word.empty()) continue;
        // The 1 is the space that would join the word to the line. At width 78, a line of 70
        // columns takes a 7-letter word (70 + 1 + 7 = 78) but sends an 8-letter one to the next
        // line. The first test lets a word too wide for any line stand alone, past the limit,
        // without a blank line before it.
        if (columns > indent.size() && columns + 1 + chars(word) > width) {
            out += line + "\n";
            line = std::string(indent);
            columns = indent.size();
        }
        if (columns > indent.size()) {
            line += ' ';
            ++columns;
        }
        line += word;
        columns += chars(word);
    }
    // Adds the last line, which no later word pushes out. For a text that is empty or all spaces
    // the result is an empty string, without even the indent.
    if (columns > indent.size()) out += line + "\n";
    return out;
}

// Gives --to APPAREIL for an option with a value and --yes alone for a flag. man_option does not
// use it, because there the name and the value need different fonts.
std::string option_label(const OptionDoc& o) {
    return std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
}

// The one-line summary as a sentence.
std::string sentence(std::string_view summary) {
    std::string out(summary);
    // Plain arithmetic on ASCII letters, independent of the locale: envoyer becomes Envoyer. A
    // summary starting with an accented letter would keep it small, since its first byte is
    // outside a to z, and its UTF-8 bytes stay whole.
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out + ".";
}

std::string command_help(const CommandDoc& doc) {
    std::string out = "Usage : ondira " + std::string(doc.usage) + "\n\n";
    out += sentence(doc.summary) + "\n\n";
    for (std::string_view p : doc.paragraphs) out += wrap(p, 78, "") + "\n";
    out += "Options :\n";
    for (const OptionDoc& o : doc.options) {
        // The indent counts towards the 78 columns, which leaves 72 for the text under each label.
        out += "  " + option_label(o) + "\n" + wrap(o.text, 78, "      ");
    }
    out += "  --help\n      afficher cette aide\n";
    return out;
}

std::string status_help() {
    std::string out = "Statut de sortie :\n";
    for (const StatusDoc& s : statuses()) {
        std::string code = std::to_string(s.status);
        // Pads the code to five columns so that the texts line up: 0 gets four spaces and 130 gets
        // two. The count is unsigned, so a code longer than five characters would give a huge
        // number of spaces, not a negative one.
        out += "  " + code + std::string(5 - code.size(), ' ') + std::string(s.text) + "\n";
    }
    return out;
}

std::string overview_help() {
    std::string out = "Usage : ondira [--headless [--exit-on-eof]]\n";
    for (const CommandDoc& d : commands()) out += "        ondira " + std::string(d.usage) + "\n";
    out += "        ondira --version\n";
    out += "        ondira COMMANDE --help\n\n";
    out += wrap(OVERVIEW, 78, "") + "\nCommandes :\n";
    for (const CommandDoc& d : commands()) {
        std::string name(command_name(d.command));
        // Same padding as in status_help, to ten columns: a name of four letters gets six spaces.
        // What command_name returns must not exceed ten characters, or the unsigned subtraction
        // wraps round.
        out += "  " + name + std::string(10 - name.size(), ' ') + std::string(d.summary) + "\n";
    }
    out += "\nOptions :\n";
    for (const OptionDoc& o : global_options()) out += "  " + option_label(o) + "\n" + wrap(o.text, 78, "      ");
    out += "\n" + wrap(BESIDE_WINDOW, 78, "") + "\n" + status_help();
    return out;
}

// Roff escapes: backslashes, hyphens meant as minus signs in option names,
// and a line that would start with a control character.
std::string roff(std::string_view text) {
    // Works byte by byte and still leaves accented letters whole, as their UTF-8 bytes are all
    // above 127 and match neither test. Hyphens are escaped in prose too: aller-retour becomes
    // aller\-retour.
    std::string out;
    for (char c : text) {
        // \e prints the formatter's escape character, so the \n in the printf example of the
        // manual reaches the reader as typed and is not taken for a roff escape.
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // \& prints nothing but takes the first place on the line, so a text starting with
    // .ondira-partial would be printed and not read as a request. Testing after the loop works
    // because the loop alters neither character. Only the start of the text is guarded, so a text
    // must not contain line breaks.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string man_option(const OptionDoc& o) {
    std::string out;
    // .TP takes the next line as the tag and what follows as the indented text. .BI alternates
    // bold and italic and joins its arguments without a space, which is why the quotes hold one:
    // --to APPAREIL gives .BI "\-\-to " APPAREIL. The value is unquoted, so it must be a single
    // word to stay wholly italic.
    if (o.value.empty()) out += ".TP\n.B " + roff(o.name) + "\n";
    else out += ".TP\n.BI \"" + roff(o.name) + " \" " + roff(o.value) + "\n";
    return out + roff(o.text) + "\n";
}

// The manual page's own sections, after the commands: what --help leaves to
// the manual.
constexpr std::string_view DESCRIPTION[] = {
    "Ondira trouve les autres ordinateurs Ondira du réseau local par DNS multicast, sans "
    "configuration, et leur envoie des fichiers et des dossiers entiers sur un canal chiffré propre "
    "à chaque connexion (X25519, HKDF-SHA256, AES-256-GCM ; en version 2, Noise XX avec la clé de "
    "l'appareil). Un fichier interrompu reprend où il s'était arrêté, et chaque fichier reçu est "
    "vérifié par son SHA-256 avant de prendre son nom. L'utilisateur qui reçoit accepte ou refuse "
    "chaque lot.",
    "Un fichier reçu n'écrase jamais un fichier existant : un second photo.jpg devient "
    "photo (1).jpg. Pendant la réception, il est écrit dans le dossier caché .ondira-partial du "
    "dossier de réception, et n'en sort qu'entier et vérifié.",
};

// Goes into the manual only, below the list of statuses; status_help does not print it.
constexpr std::string_view HEADLESS_STATUS =
    "ondira --headless s'arrête avec le statut 0 sur SIGINT ou SIGTERM, et avec --exit-on-eof quand "
    "son entrée se ferme ; 1 quand le port 4455 est déjà pris (un autre Ondira tourne).";

struct ManItem {
    std::string_view tag;
    std::string_view text;
    bool literal = false;  // a command line, set in bold
};

// The paragraphs are printed before the items, and either list may be empty: ENVIRONNEMENT has no
// paragraphs and SANS FENÊTRE has no items.
struct ManSection {
    // Reaches the .SH line without passing through roff, so it must hold no backslash or double
    // quote. A space is fine, since man_page then quotes the title.
    std::string_view title;
    std::vector<std::string_view> paragraphs;
    std::vector<ManItem> items;
};

// The sections follow the exit statuses in the manual, in this order. The texts are plain, with
// escapes meant for C++ only: a roff escape written here would be printed as it stands, because
// roff() escapes its backslash.
const std::vector<ManSection>& man_sections() {
    static const std::vector<ManSection> sections = {
        {"ENVIRONNEMENT",
         {},
         {{"XDG_CONFIG_HOME", "le dossier des réglages est $XDG_CONFIG_HOME/Ondira ; vide ou absent, ~/.config/Ondira"},
          {"HOME",
           "le dossier personnel : ~/.config/Ondira et le dossier de réception par défaut, "
           "~/Downloads/Ondira"},
          {"COMPUTERNAME",
           "le nom annoncé aux autres ordinateurs quand les réglages n'en donnent pas ; sans elle, le "
           "nom d'hôte, sinon « Ondira »"},
          {"DISPLAY, WAYLAND_DISPLAY",
           "l'écran de la fenêtre ; sans eux, la fenêtre ne peut pas s'ouvrir (ondira --headless et "
           "les commandes n'en ont pas besoin)"}}},
        {"FICHIERS",
         {"Les réglages et les enregistrements sont dans $XDG_CONFIG_HOME/Ondira (sinon "
          "~/.config/Ondira). Ce sont de petits fichiers ; en supprimer un le ramène à sa valeur par "
          "défaut."},
         {{"settings.json",
           "les réglages, partagés avec la fenêtre : nom de l'appareil, dossier de réception, "
           "réception automatique, thème, limite de débit d'envoi"},
          {"device_id", "l'identifiant de cet ordinateur sur le réseau"},
          {"device_key",
           "la clé de longue durée de cet appareil (mode 0600) ; une nouvelle clé oblige à associer de "
           "nouveau chaque appareil"},
          {"trusted_devices.json", "les appareils de confiance (associés) et leurs clés"},
          {"history.json", "les transferts récents"},
          {"stats.json", "les octets reçus et envoyés"},
          {"~/Downloads/Ondira",
           "le dossier de réception par défaut ; les fichiers en cours d'arrivée sont dans son dossier "
           "caché .ondira-partial"},
          {"/usr/share/doc/ondira/headless.md", "la référence du protocole de ondira --headless"}}},
        {"RÉSEAU",
         {"Un autre ordinateur ne peut envoyer à celui-ci que s'il joint ces ports ; ouvrez-les dans "
          "le pare-feu s'il y en a un (par exemple ufw allow 4455/tcp et ufw allow 5353/udp)."},
         {{"4455/TCP", "les transferts et les associations ; un seul Ondira l'écoute par ordinateur"},
          {"5353/UDP",
           "la découverte par DNS multicast (224.0.0.251), partagée avec d'autres "
           "programmes"}}},
        {"SANS FENÊTRE",
         {"ondira --headless lit une commande JSON par ligne sur l'entrée standard et écrit sur la "
          "sortie standard les réponses, les événements (transfer://progress, transfer://incoming, "
          "device://changed) et les questions à répondre. Sa première ligne, "
          "{\"ready\":true,\"version\":\"…\"}, dit que le cœur est prêt. Chaque commande, ses arguments, "
          "ses réponses et ses erreurs, chaque événement et la forme des lots sont décrits dans "
          "/usr/share/doc/ondira/headless.md."},
         {}},
        {"SERVICE",
         {"Le paquet ondira installe le service système ondira-receive@.service, qui reçoit pour un "
          "utilisateur, sans fenêtre : ondira receive --yes --retry, avec ses réglages, son nom "
          "d'appareil et son dossier de réception. Il n'est pas activé à l'installation. Il accepte "
          "tout lot qu'un ordinateur du réseau envoie : lisez SÉCURITÉ. Son journal a une ligne par lot "
          "(qui envoie, combien de fichiers et d'octets, accepté par --yes, où) et une par fichier "
          "reçu.",
          "Pour un utilisateur de bureau qui veut recevoir sans fenêtre, le service utilisateur "
          "ondira-receive.service fait de même dans sa session. Tant que la fenêtre (ou un autre "
          "Ondira) tient le port, chacun des deux attend sans bruit et réessaie avec un délai "
          "croissant."},
         {{"systemctl enable --now ondira-receive@alice",
           "reçoit pour alice, maintenant et à chaque "
           "démarrage",
           true},
          {"journalctl -u ondira-receive@alice", "ce qu'il a reçu, et de qui", true},
          {"systemctl --user enable --now ondira-receive",
           "le service utilisateur, dans sa "
           "session",
           true}}},
        {"SÉCURITÉ",
         {"Chaque connexion convient d'une clé neuve, et tout ce qui suit est chiffré et authentifié : "
          "qui écoute le réseau apprend qu'un transfert a eu lieu, entre quelles adresses et de quelle "
          "taille environ, mais ni le nom ni le contenu des fichiers ; un octet modifié en route fait "
          "échouer la réception.",
          "Associer deux appareils (ondira pair, les deux personnes comparent le même code à six "
          "chiffres) prouve ensuite, à chaque connexion, que l'autre côté détient la clé enregistrée : "
          "un envoi vers un appareil associé échoue si un autre répond à sa place, et ses lots sont "
          "présentés comme venant d'un appareil de confiance. Cela ne prouve rien sur les fichiers "
          "eux-mêmes, ni sur la personne devant l'autre écran ; et sans association, les noms des "
          "appareils et les adresses sont ce que chacun annonce : quelqu'un placé entre deux "
          "ordinateurs non associés peut lire ou changer ce qui passe.",
          "N'importe quel ordinateur du réseau peut proposer un fichier : la seule barrière est la "
          "réponse à la question. Avec --yes ou la réception automatique, il n'y en a aucune : tout "
          "ordinateur qui joint le port 4455 peut écrire dans le dossier de réception (jamais en dehors, "
          "jamais par-dessus un fichier). Un fichier reçu est exactement celui envoyé, pas un fichier "
          "sûr. Rien n'est chiffré sur le disque."},
         {}},
        {"EXEMPLES",
         {},
         {{"ondira send photo.jpg Vacances/ --to Bureau",
           "envoie un fichier et un dossier en un seul lot à l'appareil nommé Bureau", true},
          {"ondira receive --dir /srv/depot --yes --once",
           "annonce cet appareil, accepte un lot dans /srv/depot, puis s'arrête", true},
          {"ondira list --json", "les appareils trouvés en 2 s, en JSON", true},
          {"ondira pair Bureau", "associe cet appareil à Bureau, après comparaison du code", true},
          {"printf '{\"id\":1,\"cmd\":\"get_local_device\"}\\n' | ondira "
           "--headless --exit-on-eof",
           "la ligne de version, la description de cet ordinateur, puis la fin", true}}},
        {"VOIR AUSSI",
         {"systemctl(1), journalctl(1), systemd.exec(5) ; /usr/share/doc/ondira/headless.md (le "
          "protocole sans fenêtre) et /usr/share/doc/ondira/README."},
         {}},
    };
    return sections;
}

}  // namespace

// With a command, gives its own help followed by the statuses; without one, the general help. A
// command that has no entry in commands() falls out of the loop and gets the general help too, so
// the result is never empty.
std::string help_text(std::optional<CliCommand> command) {
    if (command) {
        for (const CommandDoc& d : commands())
            if (d.command == *command) return command_help(d) + "\n" + status_help();
    }
    return overview_help();
}

// Requests and macros are recognised only at the start of a line, so each piece added to out ends
// with a line break, and the next piece relies on it.
std::string man_page() {
    std::string out = ".TH ONDIRA 1 \"" + std::string(MANUAL_DATE) + "\" \"Ondira " + std::string(APP_VERSION) +
                      "\" \"Commandes utilisateur\"\n";
    // French words cut by English patterns read wrong: no hyphenation.
    out += ".nh\n";
    // roff turns the hyphen of NAME_LINE into \-, the usual separator between name and description
    // in a manual page's source.
    out += ".SH NOM\n" + roff(NAME_LINE) + "\n";
    // .br starts a new line for each form of the command; without it the formatter would run them
    // together. .B covers only its own line, so the option in brackets, placed on the next one,
    // stays in the normal font.
    out += ".SH SYNOPSIS\n.B ondira\n.br\n.B ondira " + roff("--headless") + "\n[" + roff("--exit-on-eof") + "]\n";
    for (const CommandDoc& d : commands()) out += ".br\n.B ondira\n" + roff(d.usage) + "\n";
    out += ".br\n.B ondira " + roff("--version") + "\n.br\n.B ondira\nCOMMANDE " + roff("--help") + "\n";
    out += ".SH DESCRIPTION\n" + roff(OVERVIEW) + "\n";
    for (std::string_view p : DESCRIPTION) out += ".PP\n" + roff(p) + "\n";
    out += ".PP\n" + roff(BESIDE_WINDOW) + "\n";
    out += ".SH OPTIONS\n";
    for (const OptionDoc& o : global_options()) out += man_option(o);
    out += ".SH COMMANDES\n";
    for (const CommandDoc& d : commands()) {
        // The usage line becomes a subheading and the summary its first paragraph, which is why
        // each paragraph after it needs a .PP.
        out += ".SS " + roff(d.usage) + "\n" + roff(sentence(d.summary)) + "\n";
        for (std::string_view p : d.paragraphs) out += ".PP\n" + roff(p) + "\n";
        for (const OptionDoc& o : d.options) out += man_option(o);
    }
    out += ".SH \"STATUT DE SORTIE\"\n";
    for (const StatusDoc& s : statuses()) out += ".TP\n" + std::to_string(s.status) + "\n" + roff(s.text) + "\n";
    out += ".PP\n" + roff(HEADLESS_STATUS) + "\n";
    for (const ManSection& section : man_sections()) {
        // A title with a space is quoted so that it reaches .SH as one argument: SANS FENÊTRE gets
        // quotes, SERVICE does not.
        out += ".SH " +
               (section.title.find(' ') == std::string_view::npos ? std::string(section.title)
                                                                  : "\"" + std::string(section.title) + "\"") +
               "\n";
        // Starts afresh for each section: the heading already opens a paragraph, so .PP goes only
        // between paragraphs.
        bool first = true;
        for (std::string_view p : section.paragraphs) {
            if (!first) out += ".PP\n";
            out += roff(p) + "\n";
            first = false;
        }
        for (const ManItem& item : section.items) {
            // .TP takes a single line as the tag, so .B has to share that line with it. A tag that
            // is not literal starts the line itself, and there the guard in roff against a leading
            // dot or apostrophe counts.
            out += ".TP\n" + std::string(item.literal ? ".B " : "") + roff(item.tag) + "\n" + roff(item.text) + "\n";
        }
    }
    return out;
}

}  // namespace ondira
