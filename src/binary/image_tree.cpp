/*
 * Builds and reads the flat pools behind ImageTree: every value is an Entry in nodes_, an object
 * is a chain of Members in members_ with a summary in objects_, and an array is an index list in
 * arrays_. The parser drives the build through store, list_in_holder, append, append_entry and
 * item_object; each funnels into add, which makes nodes, and put, which links a key into an
 * object's chain. Keys and texts become TextIds through intern, and texts that lie outside the
 * source are copied into blocks that never move. An object that grows past kSearchedMembers
 * members also gets its members entered in index_, an open-addressed table keyed by object and
 * key, so find stays fast on large objects.
 */
#include "image_tree.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kivo::binary {

namespace {

// Objects of up to this many members are searched member by member; larger ones are indexed.
constexpr std::size_t kSearchedMembers = 8;
// Bytes of one block of copied texts; a longer text gets a block of its own.
constexpr std::size_t kCopyBlockBytes = 64 * 1024;

}  // namespace

// arrays_ itself is not cleared; setting arrays_used_ to zero keeps its lists for their room, and
// add_array empties each one as it is reused.
void ImageTree::reset(std::string_view source) {
  source_ = source;
  nodes_.clear();
  members_.clear();
  objects_.clear();
  arrays_used_ = 0;
  copies_.clear();
  copy_at_ = nullptr;
  copy_room_ = 0;
  index_ = {};
  indexed_ = 0;
  // Room for a node per 8 bytes of text, a member per 12 and a distinct text per 64, which
  // config-like text (about 16 bytes a line) rarely passes, so that the pools are seldom copied as
  // they grow. Memory reserved and not written is not used.
  nodes_.reserve(source.size() / 8 + 1);
  members_.reserve(source.size() / 12);
  texts_.clear(source.size() / 64);
  // The root object is added last, so it is node 0 and object 0, which is what root() and
  // root_node() return.
  add_object();
}

// Counts reserved capacity rather than used size, and counts each copy block as kCopyBlockBytes.
std::size_t ImageTree::memory_bytes() const {
  std::size_t bytes = texts_.memory_bytes() + nodes_.capacity() * sizeof(Entry) +
                      members_.capacity() * sizeof(Member) +
                      objects_.capacity() * sizeof(ObjectEntry) +
                      arrays_.capacity() * sizeof(arrays_[0]) + index_.capacity() * sizeof(Index) +
                      copies_.size() * kCopyBlockBytes;
  // This includes lists past arrays_used_ that are kept only for their room.
  for (const auto& items : arrays_) bytes += items.capacity() * sizeof(Index);
  return bytes;
}

// Compares addresses as integers, and checks the size first so the subtraction cannot wrap: with a
// 100-byte source, a 10-byte text at offset 90 gives 90 <= 90 and is inside, while an 11-byte text
// there gives 90 <= 89 and is outside. An empty text always counts as inside.
bool ImageTree::in_source(std::string_view text) const {
  const auto start = reinterpret_cast<std::uintptr_t>(text.data());
  const auto source = reinterpret_cast<std::uintptr_t>(source_.data());
  return text.empty() || (start >= source && text.size() <= source_.size() &&
                          start - source <= source_.size() - text.size());
}

std::string_view ImageTree::copied(std::string_view text) {
  // When the text does not fit, a fresh block is started and the rest of the old block is left
  // unused. A text longer than 64 KiB gets a block of exactly its own size. Earlier blocks never
  // move, so views already handed out stay valid.
  if (text.size() > copy_room_) {
    const std::size_t bytes = std::max(text.size(), kCopyBlockBytes);
    copies_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    copy_at_ = copies_.back().get();
    copy_room_ = bytes;
  }
  char* at = copy_at_;
  std::memcpy(at, text.data(), text.size());
  copy_at_ += text.size();
  copy_room_ -= text.size();
  return {at, text.size()};
}

ImageTree::Index ImageTree::add_node(Entry node) {
  nodes_.push_back(node);
  return static_cast<Index>(nodes_.size() - 1);
}

ImageTree::Index ImageTree::add(const ScalarView& value) {
  Entry node;
  node.tag = value.tag;
  switch (value.tag) {
    case Tag::String:
      node.text = intern(value.text);
      break;
    case Tag::Int:
      node.integer = value.integer;
      break;
    case Tag::Float:
      node.number = value.number;
      break;
    case Tag::Bool:
      node.boolean = value.boolean;
      break;
    case Tag::Object:  // an empty object
      return add_object();
    case Tag::Array:  // an empty list
      return add_array();
    default:
      node.tag = Tag::Null;  // a scalar view carries no other kind
      break;
  }
  return add_node(node);
}

ImageTree::Index ImageTree::add(const Value& value) {
  switch (value.tag()) {
    case Tag::Object: {
      const Index node = add_object();
      // This is the object's position in objects_, which differs from its node index in nodes_.
      const Index object = nodes_[node].index;
      for (const auto& [key, member] : value.as_object()) {
        bool replaced = false;
        // A later duplicate key replaces the earlier value in place; whether it replaced one is
        // not needed here.
        put(object, intern(key), add(member), &replaced);
      }
      return node;
    }
    case Tag::Array: {
      const Index node = add_array();
      for (const Value& element : value.as_array()) {
        // The element is added before arrays_ is indexed, because adding a nested array can grow
        // arrays_ and move its lists.
        const Index added = add(element);
        arrays_[nodes_[node].index].push_back(added);
      }
      return node;
    }
    case Tag::Secret: {
      // A secret node carries no text; the encoder writes the redaction in its place.
      Entry node;
      node.tag = Tag::Secret;
      return add_node(node);
    }
    default:
      return add(ScalarView::of(value));
  }
}

ImageTree::Index ImageTree::add_object() {
  Entry node;
  node.tag = Tag::Object;
  node.index = static_cast<Index>(objects_.size());
  objects_.emplace_back();
  return add_node(node);
}

ImageTree::Index ImageTree::add_array() {
  Entry node;
  node.tag = Tag::Array;
  node.index = static_cast<Index>(arrays_used_);
  if (arrays_used_ == arrays_.size()) {
    arrays_.emplace_back();
  } else {
    arrays_[arrays_used_].clear();
  }
  ++arrays_used_;
  return add_node(node);
}

std::size_t ImageTree::slot_of(Index object, TextId key) const {
  // The pair hashed with the keyed hash, so that a document cannot choose colliding pairs.
  const std::uint32_t pair[2] = {object, static_cast<std::uint32_t>(key)};
  // The mask works because index_ always has a power-of-two size: grow_index starts it at 64 and
  // doubles it.
  return KeyHash{}(std::string_view(reinterpret_cast<const char*>(pair), sizeof pair)) &
         (index_.size() - 1);
}

ImageTree::Index ImageTree::find(Index object, TextId key) const {
  const ObjectEntry& entry = objects_[object];
  // A clear bit proves the key is absent; a set bit may come from another key with the same id
  // modulo 64.
  if ((entry.keys & key_bit(key)) == 0) return kNone;
  if (entry.size <= kSearchedMembers) {
    for (Index m = entry.first; m != kNone; m = members_[m].next) {
      if (members_[m].key == key) return m;
    }
    return kNone;
  }
  // Linear probing always ends on a free slot, because index_member never lets the table fill past
  // half.
  for (std::size_t slot = slot_of(object, key);; slot = (slot + 1) & (index_.size() - 1)) {
    const Index held = index_[slot];
    if (held == 0) return kNone;
    const Member& member = members_[held - 1];
    if (member.object == object && member.key == key) return held - 1;
  }
}

void ImageTree::index_member(Index member) {
  // Keeps the load at half or less: at size 64 with 31 members held, 2*32 = 64 still fits, but
  // with 32 held, 66 > 64 doubles the table to 128.
  if (2 * (indexed_ + 1) > index_.size()) grow_index();
  const Member& m = members_[member];
  std::size_t slot = slot_of(m.object, m.key);
  while (index_[slot] != 0) slot = (slot + 1) & (index_.size() - 1);
  index_[slot] = member + 1;
  ++indexed_;
}

void ImageTree::grow_index() {
  // Rehashes every held member into the larger table; indexed_ is recounted by index_member.
  std::vector<Index> held;
  held.swap(index_);
  index_.assign(held.empty() ? 64 : 2 * held.size(), 0);
  indexed_ = 0;
  for (const Index member : held) {
    if (member != 0) index_member(member - 1);
  }
}

ImageTree::ObjectRef ImageTree::put(Index object, TextId key, Index node, bool* replaced) {
  const Index found = find(object, key);
  *replaced = found != kNone;
  if (found != kNone) {
    members_[found].node = node;  // in place, as an ordered map keeps the key's position
    // Returns a handle only when the stored value is itself an object.
    return object_of(node);
  }
  const auto member = static_cast<Index>(members_.size());
  members_.push_back({key, node, kNone, object});
  ObjectEntry& entry = objects_[object];
  // Compares by spelled bytes; the keys cannot be equal, since find missed, so any key that does
  // not come later marks the object unordered for the encoder.
  if (entry.last != kNone && !text_before(spelled(members_[entry.last].key), spelled(key))) {
    entry.unordered = true;
  }
  (entry.last == kNone ? entry.first : members_[entry.last].next) = member;
  entry.last = member;
  entry.keys |= key_bit(key);
  // At the ninth member the whole chain, including the new member, enters index_ at once; after
  // that each new member is indexed alone. Members of smaller objects are never indexed.
  if (++entry.size == kSearchedMembers + 1) {
    for (Index m = entry.first; m != kNone; m = members_[m].next) index_member(m);
  } else if (entry.size > kSearchedMembers) {
    index_member(member);
  }
  return object_of(node);
}

ImageTree::ObjectRef ImageTree::store(ObjectRef holder, std::string_view key,
                                      const ScalarView& value, bool* replaced) {
  return put(holder.id, intern(key), add(value), replaced);
}

ImageTree::ObjectRef ImageTree::store(ObjectRef holder, std::string_view key, const Value& value,
                                      bool* replaced) {
  return put(holder.id, intern(key), add(value), replaced);
}

ImageTree::ArrayRef ImageTree::list_in_holder(ObjectRef holder, std::string_view key,
                                              ListKey& lookup) {
  // The cached holder and member are reused while the holder stays the same; list_key and
  // forget_objects reset the cache.
  if (lookup.holder != holder.id) {
    const TextId id = intern(key);
    Index member = find(holder.id, id);
    if (member == kNone) {
      bool replaced = false;
      put(holder.id, id, add_array(), &replaced);
      // Since find missed, put appended the new member last.
      member = static_cast<Index>(members_.size() - 1);
    }
    lookup = {holder.id, member};
  }
  const Entry& node = nodes_[members_[lookup.member].node];
  // A key that holds something other than a list gives the null handle.
  return node.tag == Tag::Array ? Ref{node.index} : Ref{};
}

void ImageTree::append(ArrayRef items, const ScalarView& value) {
  const Index node = add(value);
  // add runs before arrays_ is indexed, since an empty list value grows arrays_.
  arrays_[items.id].push_back(node);
}

ImageTree::ObjectRef ImageTree::append_entry(ArrayRef items, std::string_view key,
                                             const ScalarView& value) {
  return append_object(items, key, add(value));
}

ImageTree::ObjectRef ImageTree::append_entry(ArrayRef items, std::string_view key,
                                             const Value& value) {
  return append_object(items, key, add(value));
}

ImageTree::ObjectRef ImageTree::append_object(ArrayRef items, std::string_view key, Index node) {
  const Index entry = add_object();
  const Index object = nodes_[entry].index;
  bool replaced = false;
  put(object, intern(key), node, &replaced);
  arrays_[items.id].push_back(entry);
  return {object};
}

// The ListKey is not used here. The result is the null handle when the parent is null, the key is
// missing, the value is not a list, the index is past its end, or the element is not an object.
ImageTree::ObjectRef ImageTree::item_object(ObjectRef parent, std::string_view key, ListKey&,
                                            std::size_t index) {
  if (!parent) return {};
  const Index member = find(parent.id, intern(key));
  if (member == kNone) return {};
  const Entry& node = nodes_[members_[member].node];
  if (node.tag != Tag::Array || index >= arrays_[node.index].size()) return {};
  return object_of(arrays_[node.index][index]);
}

}  // namespace kivo::binary
