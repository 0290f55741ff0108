/*
 * Turns factory JSON and user XML files into parameter changes, and keeps track of which preset is
 * current. Factory loads and the reset go through applyPreset; a user file is read as bytes,
 * decoded, parsed and checked in full before any parameter moves. Both ways end in markLoaded,
 * which stores name and index in the members and in the state tree. The `loading` flag, raised
 * while parameters are being set, keeps parameterChanged from calling the preset modified, so
 * markLoaded has to come last. Saving works on a copy of the state and replaces the target file
 * only after a complete write.
 */
#include "core/Presets.h"

#include "core/SafeXml.h"
#include "core/StateIds.h"

#include <BinaryData.h>

#include <cmath>
#include <cstring>

#if ! JUCE_WINDOWS
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace trl
{
namespace
{
// Written into each saved file and compared on load. A file without the attribute is still
// accepted.
const juce::String productName { "Trillith" };
// This parameter is not part of a preset's sound: applying or loading a preset leaves it where it
// is, and moving it does not mark the preset modified.
const juce::String selectId { "select" };

/** Values closer than this to a parameter's present value are left alone. */
constexpr float settleTolerance = 1.0e-7f;

/** How far outside its range a preset number may lie before it counts as a problem. */
constexpr float rangeSlack = 1.0e-4f;

/** Deepest element nesting a preset file may have; the files this program writes use three. */
constexpr int maxXmlDepth = 32;

// Parameters without a range are dropped by the cast, since the code here needs convertTo0to1 and
// convertFrom0to1. The pointers still belong to the processor.
juce::Array<juce::RangedAudioParameter*> rangedParameters (const juce::AudioProcessorValueTreeState& state)
{
    juce::Array<juce::RangedAudioParameter*> list;
    for (auto* parameter : state.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            list.add (ranged);
    return list;
}

/** Sets a normalised value inside its own host gesture unless the parameter already holds it. */
void setIfDifferent (juce::RangedAudioParameter& parameter, float target)
{
    // Both values are normalised (0 to 1). Skipping equal ones spares the host an empty gesture
    // for each parameter a preset does not move.
    if (std::abs (parameter.getValue() - target) > settleTolerance)
    {
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (target);
        parameter.endChangeGesture();
    }
}

/** Sets a flag for the lifetime of the object. */
struct ScopedFlag
{
    // The destructor stores false whatever the flag held before, so two of these on the same flag
    // must not be nested: the inner one would clear it early.
    explicit ScopedFlag (std::atomic<bool>& f) : flag (f) { flag.store (true); }
    ~ScopedFlag() { flag.store (false); }
    std::atomic<bool>& flag;
};

// ASCII digits only, unlike the Unicode-aware character tests, because the text checked here goes
// on to a decimal parser.
bool isDigit (juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }

//==============================================================================
// Reading a user file

enum class ReadStatus
{
    ok,
    notFound,
    unreadable,
    empty,
    tooLarge
};

#if JUCE_WINDOWS
ReadStatus readFileBytes (const juce::File& file, juce::MemoryBlock& bytes)
{
    if (! file.existsAsFile())
        return ReadStatus::notFound;

    const auto size = file.getSize();
    if (size <= 0)
        return ReadStatus::empty;
    if (size > PresetManager::maxFileBytes)
        return ReadStatus::tooLarge;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return ReadStatus::unreadable;

    bytes.setSize ((size_t) size);
    // The cast to int cannot overflow, as the size was held to 4 MiB above.
    const auto got = in.read (bytes.getData(), (int) size);
    if (got < 0)
        return ReadStatus::unreadable;

    // The file may have shrunk since getSize, so the block is cut to what was really read.
    bytes.setSize ((size_t) got);
    if (got == 0)
        return ReadStatus::empty;
    // Bytes left after reading the full measured size mean the file grew in the meantime; loading
    // just its first part would give a cut-off document.
    if (! in.isExhausted())
        return ReadStatus::tooLarge;

    return ReadStatus::ok;
}
#else
/** Reads a regular file of at most the size limit. FIFOs, devices and sockets
    are never opened for reading, so nothing can block or act on the open. */
ReadStatus readFileBytes (const juce::File& file, juce::MemoryBlock& bytes)
{
    // getFullPathName returns a reference to the string inside `file`, so this pointer stays valid
    // for the whole function.
    const auto path = file.getFullPathName().toRawUTF8();
    struct stat info {};

    // stat follows symbolic links, so a link to a regular file passes. A folder is reported as not
    // found, like a missing file.
    if (::stat (path, &info) != 0 || S_ISDIR (info.st_mode))
        return ReadStatus::notFound;
    if (! S_ISREG (info.st_mode))
        return ReadStatus::unreadable;

    // O_NONBLOCK matters if a FIFO has taken the path's place since the stat: a plain read-only
    // open would wait for a writer. O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ReadStatus::unreadable;

    // Closes the descriptor on every return below, the error returns included.
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    // The path may have been replaced between the two looks.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return ReadStatus::unreadable;
    if (info.st_size <= 0)
        return ReadStatus::empty;
    if (info.st_size > PresetManager::maxFileBytes)
        return ReadStatus::tooLarge;

    // One byte beyond the limit tells a file that grew since the look.
    const auto capacity = (size_t) PresetManager::maxFileBytes + 1;
    // Allocates the full 4194305 bytes whatever size fstat gave; the block is trimmed to the real
    // length after the loop.
    bytes.setSize (capacity);
    size_t got = 0;

    while (got < capacity)
    {
        // A read may deliver less than asked for, so each pass continues at offset `got` until end
        // of file or a full buffer.
        const auto n = ::read (fd, static_cast<char*> (bytes.getData()) + got, capacity - got);
        if (n < 0)
        {
            // A signal interrupted the read before any data arrived; nothing is lost, so it is
            // simply tried again.
            if (errno == EINTR)
                continue;
            return ReadStatus::unreadable;
        }
        if (n == 0)
            break;
        got += (size_t) n;
    }

    bytes.setSize (got);
    if (got == 0)
        return ReadStatus::empty;
    // True only when the extra byte was filled, that is, when got is 4194305. A file of exactly
    // 4194304 bytes is accepted.
    if (got > (size_t) PresetManager::maxFileBytes)
        return ReadStatus::tooLarge;

    return ReadStatus::ok;
}
#endif

/** The file's text: UTF-16 with its byte-order mark, otherwise UTF-8 (an
    initial byte-order mark skipped). False for bytes that are not valid UTF-8. */
bool decodeText (const juce::MemoryBlock& bytes, juce::String& text)
{
    const auto* data = static_cast<const char*> (bytes.getData());
    auto size = (int) bytes.getSize();

    // The mark has to be looked for before the UTF-8 check, because the bytes FF and FE never
    // occur in valid UTF-8 and the file would be refused.
    if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                      || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)))
    {
        text = juce::String::createStringFromData (data, size);
        return true;
    }

    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
    {
        data += 3;
        size -= 3;
    }

    // Checked before conversion, so that a binary or wrongly encoded file is refused instead of
    // turning into garbled text.
    if (! juce::CharPointer_UTF8::isValidString (data, size))
        return false;

    text = juce::String::fromUTF8 (data, size);
    return true;
}

/** The file's name before the preset extension; empty for a name that is only the extension. */
juce::String presetStem (const juce::File& file)
{
    const auto name = file.getFileName();
    // The extension test ignores case, so "Warm.TRLPRESET" gives "Warm" too. Cutting by length
    // works because the matched suffix is as long as fileExtension.
    return file.hasFileExtension (PresetManager::fileExtension)
               ? name.dropLastCharacters ((int) std::strlen (PresetManager::fileExtension))
               : file.getFileNameWithoutExtension();
}

juce::String quoted (const juce::File& file)
{
    return "\"" + file.getFileName() + "\"";
}

const char* const damagedSentence = " is damaged or incomplete, and was not loaded.";
} // namespace

//==============================================================================
/** The decimal form strtod reads, and nothing else: an optional sign, digits
    with at most one point (at least one digit), an optional exponent. */
static bool isNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    // Stops words such as "nan" and "inf" and hexadecimal forms early; the order of the remaining
    // characters is checked below.
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789+-.eE"))
        return false;

    auto p = trimmed.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;

    int digits = 0;
    for (; isDigit (*p); ++p)
        ++digits;
    if (*p == '.')
        for (++p; isDigit (*p); ++p)
            ++digits;
    // Digits on either side of the point count together: "5." and ".5" pass, while "." and "-"
    // fail here.
    if (digits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        int exponentDigits = 0;
        for (; isDigit (*p); ++p)
            ++exponentDigits;
        // An exponent mark needs digits after it, so "1e" and "1e+" fail while "1e-3" passes.
        if (exponentDigits == 0)
            return false;
    }

    // Anything left over makes the text invalid: in "1.2.3" the scan stops at the second point, so
    // the end is not reached.
    return p.isEmpty();
}

//==============================================================================
juce::Array<FactoryPreset> parsePresets (const juce::String& jsonText)
{
    juce::Array<FactoryPreset> list;
    // Text that fails to parse gives a void var, whose property lookups return the default. Broken
    // JSON therefore ends in the null check below, as a missing array does.
    const auto root = juce::JSON::parse (jsonText);
    const auto* presets = root.getProperty ("presets", {}).getArray();

    if (presets == nullptr)
        return list;

    for (const auto& element : *presets)
    {
        FactoryPreset preset;
        preset.name = element.getProperty ("name", {}).toString();
        preset.category = element.getProperty ("category", {}).toString();
        preset.notes = element.getProperty ("notes", {}).toString();

        // A preset without a "params" object keeps an empty set, and applying it sets the
        // parameters to their defaults.
        if (auto* params = element.getProperty ("params", {}).getDynamicObject())
            preset.params = params->getProperties();

        list.add (std::move (preset));
    }

    return list;
}

const juce::Array<FactoryPreset>& factoryPresets()
{
    // A local static is initialised once even if several threads arrive together, and it is never
    // changed afterwards, so callers may keep references into the list.
    static const juce::Array<FactoryPreset> list = []
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource ("factory_json", size);

        if (data == nullptr || size <= 0)
            return juce::Array<FactoryPreset>();

        return parsePresets (juce::String::fromUTF8 (data, size));
    }();

    return list;
}

// Problems are only collected, never a reason to stop: an unknown name is skipped, an unknown
// choice falls back to the default, and an out-of-range number is clamped. The returned list is
// empty when everything fitted.
juce::StringArray applyPreset (juce::AudioProcessorValueTreeState& state, const FactoryPreset& preset)
{
    juce::StringArray problems;

    for (const auto& entry : preset.params)
        if (state.getParameter (entry.name.toString()) == nullptr)
            problems.add (preset.name + ": no parameter " + entry.name.toString());

    for (auto* parameter : rangedParameters (state))
    {
        const auto id = parameter->getParameterID();
        if (id == selectId)
            continue;

        // Starting from the default makes the result independent of the earlier settings: whatever
        // the preset does not list, or lists with an unknown choice, goes back to its default.
        auto target = parameter->getDefaultValue();

        if (const auto* value = preset.params.getVarPointer (id))
        {
            if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            {
                const auto text = value->toString();
                // Choices are stored by their text, so reordering the list does not change a
                // preset's meaning, but renaming an entry does. With four choices, index 1 becomes
                // 1/3.
                const auto index = choice->choices.indexOf (text);

                if (index >= 0)
                    target = choice->convertTo0to1 ((float) index);
                else
                    problems.add (preset.name + ": " + id + " has no choice \"" + text + "\"");
            }
            else if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
            {
                target = static_cast<bool> (*value) ? 1.0f : 0.0f;
            }
            else
            {
                const auto& range = parameter->getNormalisableRange();
                auto x = static_cast<float> (static_cast<double> (*value));

                // Written as a negated "inside" test so that NaN, which fails both comparisons, is
                // reported as well. For a range of 0 to 10, 10.00005 passes quietly and 10.5 is
                // reported; both end up as 10.
                if (! (x >= range.start - rangeSlack && x <= range.end + rangeSlack))
                    problems.add (preset.name + ": " + id + " = " + juce::String (x) + " is out of range");

                // NaN has to be replaced before the clamp, since jlimit's comparisons would let it
                // through to the parameter.
                x = std::isnan (x) ? range.convertFrom0to1 (parameter->getDefaultValue())
                                   : juce::jlimit (range.start, range.end, x);
                target = parameter->convertTo0to1 (x);
            }
        }

        setIfDifferent (*parameter, target);
    }

    return problems;
}

void addMissingParameters (const juce::AudioProcessorValueTreeState& state, juce::ValueTree& tree)
{
    for (auto* parameter : rangedParameters (state))
    {
        const auto id = parameter->getParameterID();

        // An existing child is left alone even if it has no value property. "select" is added like
        // the others.
        if (! tree.getChildWithProperty (ids::id, id).isValid())
        {
            juce::ValueTree child (ids::paramType);
            child.setProperty (ids::id, id, nullptr);
            // The tree holds panel units, not normalised values, hence the conversion of the
            // default.
            child.setProperty (ids::value, static_cast<double> (parameter->convertFrom0to1 (parameter->getDefaultValue())), nullptr);
            tree.appendChild (child, nullptr);
        }
    }
}

//==============================================================================
PresetManager::PresetManager (juce::AudioProcessorValueTreeState& store, EditHistory& editHistory)
    : apvts (store), history (editHistory)
{
    for (auto* parameter : rangedParameters (apvts))
    {
        // The identifiers are remembered so that the destructor unregisters exactly what was
        // registered here. The store is used there again, so it must outlive this object.
        listenedIds.add (parameter->getParameterID());
        apvts.addParameterListener (parameter->getParameterID(), this);
    }
}

PresetManager::~PresetManager()
{
    for (const auto& id : listenedIds)
        apvts.removeParameterListener (id, this);
}

void PresetManager::parameterChanged (const juce::String& parameterID, float)
{
    // Only atomics are touched, because this can be called on any thread and under a parameter's
    // own lock. While `loading` is set the change comes from a preset, not from the user.
    if (! loading.load() && parameterID != selectId)
        modified.store (true);
}

juce::String PresetManager::getCurrentName() const
{
    const juce::SpinLock::ScopedLockType sl (nameLock);
    return currentName;
}

void PresetManager::setIdentity (const juce::String& name, int index, bool isModifiedNow)
{
    {
        // The spin lock is held just for the string assignment; index and flag are atomics and
        // need no lock.
        const juce::SpinLock::ScopedLockType sl (nameLock);
        currentName = name;
    }
    currentIndex.store (index);
    modified.store (isModifiedNow);
}

void PresetManager::markLoaded (const juce::String& name, int index)
{
    // The session lock can be taken again by the thread that holds it, which the loading methods
    // rely on when they call this with the lock already held.
    const juce::ScopedLock session (history.getSessionLock());
    setIdentity (name, index, false);
    // The copy in the state tree travels with the saved state and is what restoreFromState reads
    // back. No undo manager is passed, so these writes make no undo step.
    apvts.state.setProperty (ids::presetName, name, nullptr);
    apvts.state.setProperty (ids::presetIndex, index, nullptr);
}

void PresetManager::loadFactory (int index)
{
    const juce::ScopedLock session (history.getSessionLock());
    const auto& presets = factoryPresets();
    const int n = presets.size();

    if (n == 0)
        return;

    // The second modulo is needed because % keeps the sign in C++. With 10 presets, -1 gives -1,
    // then 9, then 9; 10 gives 0.
    const int i = ((index % n) + n) % n;
    const auto& preset = presets.getReference (i);

    // Declared after the lock, so the scope closes while the lock is still held, and it takes in
    // the identity change as well as the parameters.
    const EditHistory::Scope scope (history, "Load " + preset.name);
    {
        const ScopedFlag applying (loading);
        applyPreset (apvts, preset);
    }
    markLoaded (preset.name, i);
}

void PresetManager::next()
{
    // From a user preset or "Init" the index is -1, so this loads the first factory preset.
    loadFactory (getCurrentIndex() + 1);
}

void PresetManager::previous()
{
    const int index = getCurrentIndex();
    // Without the special case, -1 would become -2 and wrap to the last preset but one. An empty
    // list gives -1 here, and loadFactory returns without doing anything.
    loadFactory (index < 0 ? factoryPresets().size() - 1 : index - 1);
}

void PresetManager::resetToDefault()
{
    const juce::ScopedLock session (history.getSessionLock());
    // An empty parameter set makes applyPreset send everything except "select" to its default.
    FactoryPreset init;
    init.name = "Init";

    const EditHistory::Scope scope (history, "Reset to default");
    {
        const ScopedFlag applying (loading);
        applyPreset (apvts, init);
    }
    // Index -1 stands for "not in the factory list"; user files get it too.
    markLoaded (init.name, -1);
}

EditHistory::PresetMark PresetManager::getMark() const
{
    EditHistory::PresetMark mark;
    mark.name = getCurrentName();
    mark.index = getCurrentIndex();
    mark.modified = isModified();
    return mark;
}

void PresetManager::setMark (const EditHistory::PresetMark& mark)
{
    const juce::ScopedLock session (history.getSessionLock());
    // Unlike markLoaded this keeps the mark's modified flag, so a mark taken from an edited preset
    // comes back as edited. The flag is not written to the tree.
    setIdentity (mark.name, mark.index, mark.modified);
    apvts.state.setProperty (ids::presetName, mark.name, nullptr);
    apvts.state.setProperty (ids::presetIndex, mark.index, nullptr);
}

void PresetManager::restoreFromState()
{
    const juce::ScopedLock session (history.getSessionLock());
    // A state without these properties counts as "Init" at -1. The tree carries no modified flag,
    // so the restored preset starts as unmodified.
    setIdentity (apvts.state.getProperty (ids::presetName, "Init").toString(),
                 static_cast<int> (apvts.state.getProperty (ids::presetIndex, -1)),
                 false);
}

//==============================================================================
juce::File PresetManager::getUserFolder() const
{
    if (userFolderOverride.getFullPathName().isNotEmpty())
        return userFolderOverride;

    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Kestrun")
        .getChildFile ("Trillith")
        .getChildFile ("Presets");
}

juce::File PresetManager::ensureUserFolder() const
{
    const auto folder = getUserFolder();
    // The result is not looked at here; saveToFile tests the folder again and reports a failure to
    // the user.
    folder.createDirectory();
    return folder;
}

juce::File PresetManager::suggestedSaveFile() const
{
    auto name = juce::File::createLegalFileName (getCurrentName().trim());
    if (name.isEmpty())
        name = "My Preset";

    return getUserFolder().getChildFile (name + fileExtension);
}

juce::File PresetManager::withPresetExtension (const juce::File& file)
{
    // Another extension is replaced, not added to: "Warm.xml" becomes "Warm.trlpreset".
    return file.hasFileExtension (fileExtension) ? file : file.withFileExtension (fileExtension);
}

PresetFileResult PresetManager::saveToFile (const juce::File& file)
{
    PresetFileResult result;

    if (file.getFullPathName().isEmpty())
    {
        result.message = "No file name was given.";
        return result;
    }

    const auto target = withPresetExtension (file);
    const auto stem = presetStem (target);
    result.file = target;

    if (stem.isEmpty())
    {
        result.message = "No file name was given.";
        return result;
    }

    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory() && (folder.createDirectory().failed() || ! folder.isDirectory()))
    {
        result.message = "The folder " + folder.getFullPathName() + " could not be created.";
        return result;
    }

    // copyState returns an independent tree, so the properties removed and set below leave the
    // live state untouched.
    auto copy = apvts.copyState();
    copy.removeProperty (ids::unit, nullptr);
    copy.removeProperty (ids::unitLink, nullptr);
    copy.setProperty (ids::product, productName, nullptr);
    copy.setProperty (ids::presetFormat, formatVersion, nullptr);
    // The name inside the file follows the file name, not the current preset name. Loading takes
    // the name from the file name again, so renaming a file renames the preset.
    copy.setProperty (ids::presetName, stem, nullptr);
    copy.setProperty (ids::presetIndex, -1, nullptr);

    bool written = false;

    if (const auto xml = copy.createXml())
    {
        // The XML goes to a temporary file first, so a full disk or a failed write leaves an
        // existing preset of that name as it was.
        juce::TemporaryFile temporary (target);
        bool complete = false;
        {
            // The inner block closes the stream before the temporary file is moved over the
            // target; Windows will not replace or move a file that is still open.
            juce::FileOutputStream out (temporary.getFile());
            if (out.openedOk())
            {
                xml->writeTo (out, juce::XmlElement::TextFormat());
                // Buffered data may fail only when it is flushed, so the status is read
                // afterwards.
                out.flush();
                complete = out.getStatus().wasOk();
            }
        }
        written = complete && temporary.overwriteTargetFileWithTemporary();
    }

    if (! written)
    {
        result.message = "Trillith could not write " + target.getFullPathName()
                         + ". Check that the folder is not read-only and the disk is not full.";
        return result;
    }

    // The current identity changes only after a successful write; on failure the preset keeps its
    // former name and modified flag.
    markLoaded (stem, -1);
    result.ok = true;
    return result;
}

bool PresetManager::saveUser (const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName (name.trim());
    if (legal.isEmpty())
        return false;

    // The extension is appended, not substituted, so a name with a point survives: "Take 1.5"
    // becomes "Take 1.5.trlpreset".
    return saveToFile (ensureUserFolder().getChildFile (legal + fileExtension)).ok;
}

PresetFileResult PresetManager::loadFromFile (const juce::File& file)
{
    PresetFileResult result;
    result.file = file;

    // Fills in the message and returns a copy of the result with `ok` still false. Every refusal
    // happens before the first parameter is set, so a refused file leaves the current sound and
    // identity alone.
    const auto refuse = [&result, &file] (const juce::String& sentence)
    {
        result.message = quoted (file) + sentence;
        return result;
    };

    if (! file.hasFileExtension (fileExtension))
        return refuse (juce::String (" is not a Trillith preset. Trillith opens ") + fileExtension + " files only.");

    juce::MemoryBlock bytes;
    switch (readFileBytes (file, bytes))
    {
        case ReadStatus::notFound:   return refuse (" could not be found.");
        case ReadStatus::unreadable: return refuse (" could not be read.");
        case ReadStatus::empty:      return refuse (" is empty.");
        case ReadStatus::tooLarge:   return refuse (" is too large to be a preset.");
        case ReadStatus::ok:         break;
    }

    juce::String text;
    // The text is checked against the nesting limit before the parser sees it, since deep nesting
    // costs the parser stack.
    if (! decodeText (bytes, text) || ! isSafeXmlText (text, maxXmlDepth))
        return refuse (damagedSentence);

    juce::XmlDocument document (text);
    const auto root = document.getDocumentElement();

    if (root == nullptr || document.getLastParseError().isNotEmpty())
        return refuse (damagedSentence);

    // From here on the live state is read and changed.
    const juce::ScopedLock session (history.getSessionLock());

    const auto product = root->getStringAttribute (ids::product);
    if (root->getTagName() != apvts.state.getType().toString() || (product.isNotEmpty() && product != productName))
        return refuse (" is a preset for another product, not Trillith.");

    // A file without the attribute reads as the current version, 1, and is accepted; 2 or more is
    // refused.
    if (root->getIntAttribute (ids::presetFormat, formatVersion) > formatVersion)
        return refuse (" was saved by a newer version of Trillith. Update Trillith to open it.");

    auto tree = juce::ValueTree::fromXml (*root);
    if (! tree.isValid())
        return refuse (damagedSentence);

    const auto parameters = rangedParameters (apvts);
    int known = 0;

    for (auto* parameter : parameters)
    {
        const auto id = parameter->getParameterID();
        const auto child = tree.getChildWithProperty (ids::id, id);

        if (! child.isValid())
            continue;

        const auto valueText = child.getProperty (ids::value).toString();
        // getDoubleValue turns unreadable text into a plain 0, so the text itself is checked
        // first. The finite test catches numbers such as 1e39, which fit a double but not a float.
        if (! child.hasProperty (ids::value) || ! isNumber (valueText) || ! std::isfinite ((float) valueText.getDoubleValue()))
            return refuse (" is damaged (" + id + " has no readable value), and was not loaded.");

        ++known;
    }

    if (known == 0)
        return refuse (" holds no Trillith settings, and was not loaded.");

    EditHistory::takeFromSession (tree);
    // Done after the count, so that added defaults cannot pass for settings found in the file.
    // Parameters the file lacks then go to their defaults instead of keeping the previous sound.
    addMissingParameters (apvts, tree);

    const auto stem = presetStem (file);
    const EditHistory::Scope scope (history, "Load " + stem);
    {
        const ScopedFlag applying (loading);

        for (auto* parameter : parameters)
        {
            const auto id = parameter->getParameterID();
            if (id == selectId)
                continue;

            const auto child = tree.getChildWithProperty (ids::id, id);
            if (! child.hasProperty (ids::value))
                continue;

            const auto value = (float) child.getProperty (ids::value).toString().getDoubleValue();
            // User files hold numbers in panel units for all kinds of parameter, unlike factory
            // presets, which name choices by text. The conversion snaps to the parameter's legal
            // range, so an out-of-range number lands on the nearest end.
            setIfDifferent (*parameter, parameter->convertTo0to1 (value));
        }
    }
    // Runs after the flag is cleared but still inside the history scope and session lock, so the
    // new identity belongs to the same undo step as the parameters.
    markLoaded (stem, -1);

    result.ok = true;
    return result;
}
} // namespace trl
