// Opening, creating and storing AAF files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>

#include "aafmodel/aafmodel.hpp"
#include "aafmodel/cfb.hpp"
#include "aafmodel/ops.hpp"

namespace aafmodel {

using detail::FORM_DATA;
using detail::FORM_STRONG;
using detail::FORM_STRONG_SET;
using detail::Node;
using detail::ObjectAccess;
using detail::Ops;
using detail::Prop;

// Declared outside the unnamed namespace below; inside it, the name would mean a separate function
// local to this file.
std::vector<Object> make_objects(const std::vector<Node*>& nodes);

namespace {

// Files larger than this are not AAF timelines; refuse them before reading their contents.
constexpr std::uintmax_t MAX_FILE_BYTES = std::uintmax_t{1} << 31;

// An open file, read only where the compound-file reader looks.
class FileSource : public cfb::Source {
  public:
    explicit FileSource(const std::filesystem::path& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw Error(ErrorKind::io, "cannot open " + path.string() + ": " + std::strerror(errno));
        struct stat st {};
        // When a constructor throws, its object's destructor does not run, so from here on each
        // failure has to close fd_ itself.
        if (::fstat(fd_, &st) != 0) fail();
        // A directory can be opened for reading too, and a pipe or device has no size that the
        // reader could use as a bound.
        if (!S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw Error(ErrorKind::io, "cannot read " + path.string() + ": not a regular file");
        }
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~FileSource() override { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::uint64_t size() const override { return size_; }

    // pread may return fewer bytes than asked for, so the loop goes on until the span is full. It
    // takes an explicit offset and leaves the descriptor's file position alone.
    void read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n =
                ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                throw Error(ErrorKind::io, "cannot read " + path_.string() + ": " + std::strerror(errno));
            // The size was taken when the file was opened, so an end of file here means it has
            // shrunk since. Without this test the loop would never finish.
            if (n == 0)
                throw Error(ErrorKind::io, "cannot read " + path_.string() + ": the file became shorter");
            done += static_cast<std::size_t>(n);
        }
    }

  private:
    [[noreturn]] void fail() {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        ::close(fd_);
        throw Error(ErrorKind::io, "cannot read " + path_.string() + ": " + std::strerror(err));
    }

    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The container of the file at `path`. A file that is no compound file is refused after its
// header whatever its size; only a compound file is told that it is too large.
cfb::Container read_container(const std::filesystem::path& path, cfb::Marks& marks) {
    const FileSource source(path);
    if (source.size() > MAX_FILE_BYTES) {
        std::uint8_t signature[sizeof cfb::SIGNATURE] = {};
        // Reads eight bytes, which are certain to lie within a file that has just passed the size
        // test.
        source.read(0, signature);
        if (std::memcmp(signature, cfb::SIGNATURE, sizeof signature) == 0)
            throw Error(ErrorKind::format, path.string() + " is too large for an AAF file");
    }
    // A large file with another signature also gets here, and the reader refuses it after its
    // header.
    return cfb::read(source, &marks);
}

// Writes `bytes` to a temporary file beside `target`, flushes it, and renames it over
// `target`. On any failure the temporary file is removed and `target` is untouched.
void write_atomically(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes) {
    // The temporary file has to share the target's directory because rename cannot cross file
    // systems. A bare name such as "a.aaf" has no parent path, hence ".".
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    // A fresh name, created exclusively; mode 0666 less the umask, like any new file.
    std::string tmpl;
    int fd = -1;
    std::random_device rd;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmpl = (dir / ("." + target.filename().string() + "." + std::to_string(rd()) + ".tmp")).string();
        fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name that is already taken is worth another try; any other error, such as a
        // missing permission, would come back each time.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0)
        throw Error(ErrorKind::io,
                    "cannot create a temporary file beside " + target.string() + ": " + std::strerror(errno));
    auto give_up = [&](const std::string& what) {
        // The message needs the error of the failed step, and close and unlink may replace errno.
        const int err = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw Error(ErrorKind::io, what + " " + target.string() + ": " + std::strerror(err));
    };
    // Keep the permissions of a file that is replaced.
    struct stat st {};
    // The mask keeps the permission bits and drops the file type. When there is no target yet,
    // stat fails and the mode given by the umask stays.
    if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    std::size_t done = 0;
    // write may take only part of the bytes, so the loop continues from where it stopped.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            give_up("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so that the target's name does not come to stand for data that
    // has not reached the disk.
    if (::fsync(fd) != 0) give_up("cannot flush");
    // close can still report a write error. give_up() is not used here because it would close the
    // descriptor again.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw Error(ErrorKind::io, "cannot write " + target.string() + ": " + std::strerror(err));
    }
    // This is the step that changes the target: whoever opens the path finds either the old
    // contents or the complete new ones.
    if (::rename(tmpl.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmpl.c_str());
        throw Error(ErrorKind::io, "cannot replace " + target.string() + ": " + std::strerror(err));
    }
}

// Whether a container says it holds an AAF file: by the class of its header or of its root
// storage, as AAF writers mark them. Such a file whose objects cannot be read is damaged.
bool says_aaf(const cfb::Marks& marks) {
    return marks.header == detail::auid_of(detail::CLSID_AAF_512) ||
           marks.header == detail::auid_of(detail::CLSID_AAF_4096) ||
           marks.root == detail::auid_of(detail::ROOT_CLASS);
}

std::vector<std::uint8_t> bytes_of(const Auid& a) {
    return {a.bytes.begin(), a.bytes.end()};
}

Auid random_auid() {
    MobId m = MobId::generate();
    Auid a;
    std::memcpy(a.bytes.data(), m.bytes.data() + 16, 16);
    // The version sits in the upper half of byte 7, not byte 6, because the third field is stored
    // low byte first: 0xA3 becomes 0x43.
    a.bytes[7] = static_cast<std::uint8_t>((a.bytes[7] & 0x0F) | 0x40);  // version 4
    // Sets the two top bits to 10 and keeps the rest: 0xC5 becomes 0x85.
    a.bytes[8] = static_cast<std::uint8_t>((a.bytes[8] & 0x3F) | 0x80);  // variant
    return a;
}

// Turns use of a File whose model was moved away, or whose model has no root, into a usage error
// instead of a null access.
detail::Model& live(const std::unique_ptr<detail::Model>& m) {
    if (!m || !m->root) throw Error(ErrorKind::usage, "AAF file is closed");
    return *m;
}

}  // namespace

File::File() : model_(std::make_unique<detail::Model>()) {
    // The model points back to its File, so both move operations have to redirect that pointer or
    // it would go on naming the old object.
    model_->file = this;
}
File::File(File&& other) noexcept : model_(std::move(other.model_)) {
    if (model_) model_->file = this;
}
File& File::operator=(File&& other) noexcept {
    // The model held until now is destroyed here and nothing is stored; pending changes have to be
    // written with close() or save_as() first.
    model_ = std::move(other.model_);
    if (model_) model_->file = this;
    return *this;
}
// Writes nothing itself: storing is left to close() and save_as().
File::~File() = default;

File File::open(const std::filesystem::path& path, std::string_view mode) {
    if (mode != "r" && mode != "rw") throw Error(ErrorKind::usage, "open mode must be \"r\" or \"rw\"");
    File f;
    // close() relies on these two values: the path it writes to and whether it writes at all.
    f.model_->path = path;
    f.model_->writable = mode == "rw";
    try {
        // Damage in the container of a file marked as an AAF (a broken chain, storages nested
        // too deep) is that file's damage too, not a sign that it is no AAF.
        cfb::Marks marks;
        // The inner handler may change the kind of an error, and the outer one then puts the path
        // in front, also for the error thrown from the inner handler. marks is declared outside
        // the inner block so that it survives the failure.
        try {
            detail::load(*f.model_, read_container(path, marks));
        } catch (const Error& e) {
            // Only format errors are turned into damage. A failed read stays an io error even for
            // a file marked as AAF.
            if (!says_aaf(marks) || e.kind() != ErrorKind::format) throw;
            throw Error(ErrorKind::damaged, e.what());
        }
    } catch (const Error& e) {
        throw Error(e.kind(), path.string() + ": " + e.what());
    } catch (const std::bad_alloc&) {
        // Sizes in a broken file can ask for more memory than there is; that is reported as a
        // fault of the file.
        throw Error(ErrorKind::format, path.string() + ": not an AAF file (absurd sizes)");
    }
    return f;
}

// Takes no marks, so a broken container stays a format error here, where open() may report it as
// damaged. No path is set or added to messages.
File File::from_bytes(const std::vector<std::uint8_t>& bytes) {
    File f;
    try {
        detail::load(*f.model_, cfb::read(bytes));
    } catch (const std::bad_alloc&) {
        throw Error(ErrorKind::format, "not an AAF file (absurd sizes)");
    }
    return f;
}

// A second call, or one on a File that was moved from, does nothing. Only a File opened as "rw" is
// stored; one made by create() is not writable and has to go through save_as().
void File::close() {
    if (!model_ || !model_->open) return;
    model_->open = false;
    if (model_->writable) write_atomically(model_->path, to_bytes());
}

// Leaves the File's own path as it was, so a later close() still writes to the place it was opened
// from.
void File::save_as(const std::filesystem::path& path) {
    write_atomically(path, to_bytes());
}

std::vector<std::uint8_t> File::to_bytes() {
    auto& m = live(model_);
    // Readers resolve classes and types through the MetaDictionary: objects added since the
    // file was opened or created bring their definitions along.
    detail::complete_meta_dictionary(m);
    return cfb::write(detail::save(m));
}

const std::filesystem::path& File::path() const {
    return model_->path;
}

ContainerInfo File::container() const {
    const auto& m = live(model_);
    ContainerInfo info;
    info.sector_size = m.sector_size;
    // The same pairing of sector size and version that cfb::write puts into the header.
    info.major_version = m.sector_size == 512 ? 3 : 4;
    info.header_clsid = m.header_clsid;
    info.root_clsid = m.root->class_id;
    return info;
}

Object File::header() const {
    return ObjectAccess::make(Ops::header(live(model_)));
}
Object File::content() const {
    return ObjectAccess::make(Ops::content(live(model_)));
}
Object File::dictionary() const {
    return ObjectAccess::make(Ops::dictionary(live(model_)));
}
Object File::meta_dictionary() const {
    const auto& m = live(model_);
    return ObjectAccess::make(Ops::child(m.root, detail::PID_ROOT_META));
}

std::vector<Object> File::identifications() const {
    Node* h = Ops::header(live(model_));
    // A missing header and a missing property both give an empty list rather than an error.
    const Prop* p = h ? h->find(detail::PID_HEADER_IDENTIFICATIONS) : nullptr;
    return p ? make_objects(p->items) : std::vector<Object>{};
}

std::vector<Object> File::mobs() const {
    Node* c = Ops::content(live(model_));
    const Prop* p = c ? c->find(detail::PID_CONTENT_MOBS) : nullptr;
    return p ? make_objects(p->items) : std::vector<Object>{};
}

namespace {
std::vector<Object> mobs_of(const File& f, std::string_view cls) {
    std::vector<Object> out;
    // Keeps the order in which mobs() returns them.
    for (const Object& m : f.mobs())
        if (m.is_a(cls)) out.push_back(m);
    return out;
}
}  // namespace

std::vector<Object> File::composition_mobs() const {
    return mobs_of(*this, "CompositionMob");
}
std::vector<Object> File::master_mobs() const {
    return mobs_of(*this, "MasterMob");
}
std::vector<Object> File::source_mobs() const {
    return mobs_of(*this, "SourceMob");
}

Object File::lookup_mob(const MobId& id) const {
    const auto& m = live(model_);
    // Uses the index by MobID rather than walking the content. An unknown id gives an empty
    // Object, not an error.
    auto it = m.mobs.find(id);
    return it == m.mobs.end() ? Object() : ObjectAccess::make(it->second);
}

// The new object is not yet part of the file's tree. A mob, for instance, gets its place and its
// index entry through add_mob(). An unknown class name throws instead of returning an empty
// Object.
Object File::create(std::string_view class_name) {
    const detail::BuiltinClass* c = detail::builtin_class(class_name);
    if (!c) throw Error(ErrorKind::missing, "unknown class '" + std::string(class_name) + "'");
    return ObjectAccess::make(live(model_).make(c->id));
}

Object File::create_sequence(std::string_view kind) {
    auto& m = live(model_);
    Node* n = m.make(detail::builtin_class("Sequence")->id);
    Ops::add_prop(n, detail::PID_DATA_DEFINITION, detail::FORM_WEAK, Ops::data_definition_ref(m, kind));
    // A new sequence has length 0, stored in 8 bytes, to match its still empty list of components.
    Ops::add_prop(n, detail::PID_LENGTH, FORM_DATA, detail::encode_int(0, 8));
    Ops::add_collection(n, detail::PID_SEQ_COMPONENTS, detail::FORM_STRONG_VECTOR, "Components");
    return ObjectAccess::make(n);
}

Object File::create_filler(std::string_view kind, std::int64_t length) {
    auto& m = live(model_);
    Node* n = m.make(detail::builtin_class("Filler")->id);
    Ops::add_prop(n, detail::PID_DATA_DEFINITION, detail::FORM_WEAK, Ops::data_definition_ref(m, kind));
    // The length is stored as given, in the same 8-byte form that a sequence uses.
    Ops::add_prop(n, detail::PID_LENGTH, FORM_DATA, detail::encode_int(length, 8));
    return ObjectAccess::make(n);
}

// The checks all come before the first change, so a refused mob leaves the content and the index
// as they were.
void File::add_mob(Object mob) {
    auto& m = live(model_);
    Node* n = ObjectAccess::node(mob);
    if (!n) throw Error(ErrorKind::usage, "null mob");
    const MobId id = mob.mob_id();
    if (id.is_zero()) throw Error(ErrorKind::usage, "a mob needs a non-zero MobID");
    if (m.mobs.count(id)) throw Error(ErrorKind::usage, "a mob with MobID " + id.str() + " exists already");
    Node* content = Ops::content(m);
    if (!content) throw Error(ErrorKind::format, "file has no ContentStorage");
    Prop& mobs = Ops::add_collection(content, detail::PID_CONTENT_MOBS, FORM_STRONG_SET, "Mobs",
                                     detail::PID_MOB_ID, 32);
    Ops::append(mobs, content, n);
    // Must go along with the append above: lookup_mob() and the duplicate check consult this
    // index, not the collection.
    m.mobs[id] = n;
}

void File::add_identification(std::string_view company, std::string_view product, std::string_view version) {
    auto& m = live(model_);
    Node* h = Ops::header(m);
    Object id = create("Identification");
    id.set_string("CompanyName", company);
    id.set_string("ProductName", product);
    id.set_string("ProductVersionString", version);
    Node* n = ObjectAccess::node(id);
    // Drawn afresh on each call, so two identifications of the same product carry different ids.
    Ops::add_prop(n, 0x3c05, FORM_DATA, bytes_of(random_auid()));               // ProductID
    Ops::add_prop(n, 0x3c06, FORM_DATA, detail::now_timestamp());               // Date
    Ops::add_prop(n, 0x3c08, FORM_DATA, detail::utf8_to_utf16_value("Linux"));  // Platform
    Ops::add_prop(n, 0x3c09, FORM_DATA, bytes_of(random_auid()));               // GenerationAUID
    Prop& list = Ops::add_collection(h, detail::PID_HEADER_IDENTIFICATIONS, detail::FORM_STRONG_VECTOR,
                                     "IdentificationList");
    // Appended only once its properties are set, so an error on the way leaves no half-filled
    // entry in the list.
    Ops::append(list, h, n);
    Ops::add_prop(h, detail::PID_HEADER_LAST_MODIFIED, FORM_DATA, detail::now_timestamp());
}

File File::create(std::uint32_t sector_size) {
    if (sector_size != 512 && sector_size != 4096)
        throw Error(ErrorKind::usage, "sector size must be 512 or 4096");
    File f;
    auto& m = *f.model_;
    // There is no path to write to, so close() must not try to store this file.
    m.writable = false;
    m.sector_size = sector_size;
    // The class in the header depends on the sector size; says_aaf() accepts either one.
    m.header_clsid = detail::auid_of(sector_size == 512 ? detail::CLSID_AAF_512 : detail::CLSID_AAF_4096);
    m.root_entry.name = u"Root Entry";
    m.root = m.make(detail::auid_of(detail::ROOT_CLASS));
    m.has_ref_table = true;
    // Makes an object and ties it to its parent in both directions: the property's child points
    // down and the node's parent points up. 31 is also the longest entry name that cfb::write
    // accepts.
    auto strong = [&](Node* parent, std::uint16_t pid, std::string_view name, const char* cls) {
        Node* n = m.make(detail::builtin_class(cls)->id);
        Prop& p = Ops::add_prop(parent, pid, FORM_STRONG, detail::name_value(detail::mangle(name, pid, 31)));
        p.child = n;
        n->parent = parent;
        return n;
    };
    Node* meta = strong(m.root, detail::PID_ROOT_META, "MetaDictionary", "MetaDictionary");
    // Both collections here use 16-byte keys, the size of an Auid; the mobs further down are keyed
    // by 32 bytes.
    Ops::add_collection(meta, detail::PID_META_CLASSES, FORM_STRONG_SET, "ClassDefinitions",
                        detail::PID_META_ID, 16);
    Ops::add_collection(meta, 0x0004, FORM_STRONG_SET, "TypeDefinitions", detail::PID_META_ID, 16);
    Node* header = strong(m.root, detail::PID_ROOT_HEADER, "Header", "Header");
    // Both bytes are equal, so the mark reads the same in either byte order.
    Ops::add_prop(header, 0x3b01, FORM_DATA, detail::encode_int(0x4949, 2));  // ByteOrder "II"
    Ops::add_prop(header, detail::PID_HEADER_LAST_MODIFIED, FORM_DATA, detail::now_timestamp());
    Node* content = strong(header, detail::PID_HEADER_CONTENT, "Content", "ContentStorage");
    Ops::add_collection(content, detail::PID_CONTENT_MOBS, FORM_STRONG_SET, "Mobs", detail::PID_MOB_ID, 32);
    Ops::add_collection(content, 0x1902, FORM_STRONG_SET, "EssenceData", 0x2701, 32);
    Node* dict = strong(header, detail::PID_HEADER_DICTIONARY, "Dictionary", "Dictionary");
    Ops::add_collection(dict, detail::PID_DICT_DATA_DEFS, FORM_STRONG_SET, "DataDefinitions",
                        detail::PID_DEF_ID, 16);
    Ops::add_prop(header, 0x3b05, FORM_DATA, {1, 1});                    // Version 1.1
    Ops::add_prop(header, 0x3b07, FORM_DATA, detail::encode_int(1, 4));  // ObjectModelVersion
    // Edit protocol operational pattern, as editing applications expect of interchange files.
    Ops::add_prop(header, 0x3b09, FORM_DATA, bytes_of(detail::auid("0d011201-0100-0000-060e-2b3404010105")));
    // Called for their effect on the model, after the Dictionary has been set up; the results are
    // not needed.
    for (const char* kind : {"Picture", "Sound", "Timecode"}) Ops::data_definition(m, kind);
    m.index_meta();
    // If the File is moved on return, its move constructor redirects the model's pointer to the
    // new object.
    return f;
}

}  // namespace aafmodel
