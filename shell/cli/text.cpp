#include "shell/cli/text.h"

#include <string_view>
#include <vector>

#include "shell/cli/status.h"

namespace ondira {

namespace {

struct OptionDoc {
    std::string_view name;
    std::string_view value;  // empty: a flag
    std::string_view text;
};

struct CommandDoc {
    CliCommand command;
    std::string_view usage;    // after "ondira "
    std::string_view summary;  // one line
    std::vector<std::string_view> paragraphs;
    std::vector<OptionDoc> options;
};

const std::vector<CommandDoc>& commands() {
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
          "Sur un terminal, une ligne de progression est redessinée sur place (fichier, n / N, "
          "octets, débit, temps restant). Sinon, une ligne est écrite par fichier terminé.",
          "Ctrl-C annule proprement : l'appareil destinataire garde les fichiers partiels, et un "
          "nouvel envoi des mêmes fichiers reprend où il s'était arrêté."},
         {{"--to", "APPAREIL", "l'appareil destinataire (obligatoire)"},
          {"--wait", "S", "attendre la découverte de l'appareil au plus S secondes (5 par défaut)"},
          {"--limit", "MBITS",
           "envoyer à MBITS Mbit/s au plus, pour cette fois seulement (les réglages ne changent pas)"},
          {"--verbose", "", "écrire aussi les lignes de diagnostic du réseau ([net] …)"}}},
        {CliCommand::Receive,
         "receive [--dir DOSSIER] [--yes] [--once] [--verbose]",
         "annoncer cet appareil et recevoir des fichiers",
         {"Annonce cet appareil sur le réseau local et attend des envois. Sans --yes, chaque lot "
          "est proposé une fois sur le terminal : adresse de l'expéditeur, nom ou nombre de "
          "fichiers, taille. La réponse par défaut est non. Sans terminal et sans --yes, tout lot "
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
         {{"--dir", "DOSSIER",
           "le dossier de réception, pour cette fois seulement (les réglages ne changent pas)"},
          {"--yes", "", "accepter chaque lot sans poser de question, sauf celui d'un expéditeur qui se "
                        "présente comme un appareil de confiance sans le prouver (refusé)"},
          {"--once", "", "s'arrêter après un lot, reçu entièrement ou refusé"},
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
         "trusted [--json] | trusted remove ID",
         "lister ou retirer les appareils de confiance",
         {"Sans argument, écrit les appareils de confiance : nom, identifiant, empreinte de la clé, "
          "date d'association et dernière connexion. « trusted remove ID » retire l'appareil qui a "
          "cet identifiant ; il faudra l'associer de nouveau pour qu'il retrouve la confiance."},
         {{"--json", "", "écrire la liste en JSON, les mêmes enregistrements que get_trusted_devices"}}},
    };
    return docs;
}

struct StatusDoc {
    int status;
    std::string_view text;
};

const std::vector<StatusDoc>& statuses() {
    static const std::vector<StatusDoc> docs = {
        {CLI_OK, "tout s'est terminé (send : chaque fichier a été reçu)"},
        {CLI_FAILED, "un transfert, une association ou le démarrage a échoué"},
        {CLI_USAGE, "option inconnue, argument manquant ou invalide"},
        {CLI_REFUSED, "l'appareil destinataire a refusé le lot"},
        {CLI_NOT_FOUND, "appareil ou identifiant introuvable, ou nom de plusieurs appareils"},
        {CLI_INTERRUPTED, "interrompu par Ctrl-C"},
    };
    return docs;
}

constexpr std::string_view NAME_LINE = "ondira — envoyer des fichiers entre les ordinateurs du réseau local";
constexpr std::string_view OVERVIEW =
    "Sans commande, Ondira ouvre sa fenêtre ; « ondira --headless » lance le même cœur sans "
    "fenêtre, piloté par des lignes JSON. Les commandes ci-dessous utilisent les mêmes réglages, "
    "la même identité d'appareil et le même dossier de réception.";
constexpr std::string_view BESIDE_WINDOW =
    "send et list fonctionnent à côté d'une fenêtre Ondira ouverte sur le même ordinateur : ils "
    "ne font qu'écouter la découverte, sans s'annoncer ni occuper le port 4455.";

// Lines of at most `width` columns (counted in characters), words kept whole.
std::string wrap(std::string_view text, std::size_t width, std::string_view indent) {
    std::string out;
    std::string line(indent);
    std::size_t columns = indent.size();
    auto chars = [](std::string_view s) {
        std::size_t n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(' ', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view word = text.substr(pos, end - pos);
        pos = end + 1;
        if (word.empty()) continue;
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
    if (columns > indent.size()) out += line + "\n";
    return out;
}

std::string option_label(const OptionDoc& o) {
    return std::string(o.name) + (o.value.empty() ? "" : " " + std::string(o.value));
}

// The one-line summary as a sentence.
std::string sentence(std::string_view summary) {
    std::string out(summary);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out + ".";
}

std::string command_help(const CommandDoc& doc) {
    std::string out = "Usage : ondira " + std::string(doc.usage) + "\n\n";
    out += sentence(doc.summary) + "\n\n";
    for (std::string_view p : doc.paragraphs) out += wrap(p, 78, "") + "\n";
    out += "Options :\n";
    for (const OptionDoc& o : doc.options) {
        out += "  " + option_label(o) + "\n" + wrap(o.text, 78, "      ");
    }
    out += "  --help\n      afficher cette aide\n";
    return out;
}

std::string status_help() {
    std::string out = "Statut de sortie :\n";
    for (const StatusDoc& s : statuses()) {
        std::string code = std::to_string(s.status);
        out += "  " + code + std::string(5 - code.size(), ' ') + std::string(s.text) + "\n";
    }
    return out;
}

std::string overview_help() {
    std::string out = "Usage : ondira [--headless]\n";
    for (const CommandDoc& d : commands()) out += "        ondira " + std::string(d.usage) + "\n";
    out += "        ondira COMMANDE --help\n\n";
    out += wrap(OVERVIEW, 78, "") + "\nCommandes :\n";
    for (const CommandDoc& d : commands()) {
        std::string name(command_name(d.command));
        out += "  " + name + std::string(10 - name.size(), ' ') + std::string(d.summary) + "\n";
    }
    out += "\n" + wrap(BESIDE_WINDOW, 78, "") + "\n" + status_help();
    return out;
}

// Roff escapes: backslashes, hyphens meant as minus signs in option names,
// and a line that would start with a control character.
std::string roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

}  // namespace

std::string help_text(std::optional<CliCommand> command) {
    if (command) {
        for (const CommandDoc& d : commands())
            if (d.command == *command) return command_help(d) + "\n" + status_help();
    }
    return overview_help();
}

std::string man_page() {
    std::string out = ".TH ONDIRA 1 \"\" \"Ondira\" \"Commandes utilisateur\"\n";
    out += ".SH NOM\n" + roff(NAME_LINE) + "\n";
    out += ".SH SYNOPSIS\n.B ondira\n[\\-\\-headless]\n";
    for (const CommandDoc& d : commands()) out += ".br\n.B ondira\n" + roff(d.usage) + "\n";
    out += ".SH DESCRIPTION\n" + roff(OVERVIEW) + "\n.PP\n" + roff(BESIDE_WINDOW) + "\n";
    out += ".SH COMMANDES\n";
    for (const CommandDoc& d : commands()) {
        out += ".SS " + roff(d.usage) + "\n" + roff(sentence(d.summary)) + "\n";
        for (std::string_view p : d.paragraphs) out += ".PP\n" + roff(p) + "\n";
        for (const OptionDoc& o : d.options) {
            if (o.value.empty())
                out += ".TP\n.B " + roff(o.name) + "\n";
            else
                out += ".TP\n.BI \"" + roff(o.name) + " \" " + roff(o.value) + "\n";
            out += roff(o.text) + "\n";
        }
    }
    out += ".SH \"STATUT DE SORTIE\"\n";
    for (const StatusDoc& s : statuses()) out += ".TP\n" + std::to_string(s.status) + "\n" + roff(s.text) + "\n";
    out += ".SH FICHIERS\n.TP\n$XDG_CONFIG_HOME/Ondira/settings.json\nles réglages, partagés avec la fenêtre\n";
    out += ".TP\n$XDG_CONFIG_HOME/Ondira/trusted_devices.json\nles appareils de confiance et leurs clés\n";
    return out;
}

}  // namespace ondira
