// SPDX-License-Identifier: Apache-2.0
#include "automerge/load.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "automerge/chunk.h"

namespace vorn::automerge {
namespace {

AutomergeError err(AutomergeErrorKind kind, std::string_view reason) {
  return AutomergeError{kind, reason};
}
AutomergeError bad_ops(std::string_view reason) { return err(AutomergeErrorKind::BadOps, reason); }

// Column specifications (column id << 4 | type).
constexpr std::uint32_t kObjActor = 0x01, kObjCtr = 0x02, kKeyActor = 0x11, kKeyCtr = 0x13,
                        kKeyStr = 0x15, kIdActor = 0x21, kIdCtr = 0x23, kInsert = 0x34,
                        kAction = 0x42, kValMeta = 0x56, kValRaw = 0x57, kPredGroup = 0x70,
                        kPredActor = 0x71, kPredCtr = 0x73, kSuccGroup = 0x80, kSuccActor = 0x81,
                        kSuccCtr = 0x83, kExpand = 0x94, kMarkName = 0xa5;
// Change metadata columns of a document chunk.
constexpr std::uint32_t kChActor = 0x01, kChSeq = 0x03, kChMaxOp = 0x13, kChTime = 0x23,
                        kChMessage = 0x35, kChDepsGroup = 0x40, kChDepsIndex = 0x43,
                        kChExtraMeta = 0x56, kChExtraRaw = 0x57;

constexpr std::uint32_t kOpSpecs[] = {kObjActor, kObjCtr,    kKeyActor,  kKeyCtr,    kKeyStr,
                                      kIdActor,  kIdCtr,     kInsert,    kAction,    kValMeta,
                                      kValRaw,   kPredGroup, kPredActor, kPredCtr,   kSuccGroup,
                                      kSuccActor, kSuccCtr,  kExpand,    kMarkName};
constexpr std::uint32_t kChangeSpecs[] = {kChActor,    kChSeq,        kChMaxOp,     kChTime,
                                          kChMessage,  kChDepsGroup,  kChDepsIndex, kChExtraMeta,
                                          kChExtraRaw};

// The bytes of the columns among `known` (the ones the reader decodes; others are skipped).
template <std::size_t N>
std::uint64_t decoded_bytes(const std::vector<Column>& columns, const std::uint32_t (&known)[N]) {
  std::uint64_t total = 0;
  for (const Column& c : columns)
    if (std::find(std::begin(known), std::end(known), c.spec) != std::end(known)) total += c.data.size();
  return total;
}

struct ParsedDocument {
  std::vector<std::uint32_t> actors;  // global indices
  std::vector<ChangeHash> heads;
  std::vector<Column> change_columns;
  std::vector<Column> op_columns;
};

struct ParsedChange {
  ChangeHash hash{};
  std::vector<ChangeHash> deps;
  std::vector<std::uint32_t> actors;  // the author first
  std::uint64_t seq = 0;
  std::uint64_t start_op = 0;
  std::vector<Column> op_columns;
};

struct ParsedChunk {
  bool is_document = false;
  ParsedDocument document;
  ParsedChange change;
};

class Loader {
 public:
  explicit Loader(std::span<const std::uint8_t> bytes) : bytes_(bytes), budget_(bytes.size()) {
    state_.left = kStateBytesLimit;
  }

  std::expected<std::unique_ptr<OpSet>, AutomergeError> run();

 private:
  std::expected<std::uint32_t, AutomergeError> intern_actor(std::span<const std::uint8_t> id);
  std::expected<void, AutomergeError> parse_document(std::span<const std::uint8_t> contents,
                                                     ParsedDocument& doc);
  std::expected<void, AutomergeError> parse_change(const Chunk& chunk, ParsedChange& change);
  std::expected<void, AutomergeError> read_document_changes(const ParsedDocument& doc,
                                                            std::vector<std::uint64_t>& max_ops);
  template <class Sink>
  std::expected<void, AutomergeError> decode_ops(const std::vector<Column>& columns,
                                                 const std::vector<std::uint32_t>& actors,
                                                 bool document, std::uint64_t start_op,
                                                 const std::vector<std::uint64_t>* max_ops,
                                                 std::uint64_t op_bytes, bool typed_runs, Sink&& sink);
  // The steps of run(), in order.
  std::expected<void, AutomergeError> parse_chunks();
  void rank_actors();
  std::expected<void, AutomergeError> load_documents();
  std::expected<void, AutomergeError> load_changes();
  std::expected<void, AutomergeError> apply_later();
  // Counts n items of unit_bytes each against the limits of load.h (unit_bytes 0: the state
  // counts them itself).
  std::expected<void, AutomergeError> charge(std::uint64_t n, std::uint64_t unit_bytes);
  // Appends a column to a pool; an empty pool takes over the inflated buffer that holds the
  // column instead of copying it.
  void adopt_or_append(SecretBuffer& pool, std::span<const std::uint8_t> column);

  std::span<const std::uint8_t> bytes_;
  InflateBudget budget_;
  std::vector<SecretBuffer> inflated_;
  std::unordered_map<std::string, std::uint32_t> actor_ids_;
  std::vector<std::string> actor_bytes_;
  std::set<std::pair<std::uint32_t, std::uint64_t>> known_changes_;  // (actor, seq)
  std::uint64_t items_charged_ = 0;
  std::uint64_t column_bytes_ = 0;  // of the columns decoded, inflated
  StateBudget state_;
  std::vector<ParsedChunk> chunks_;
  std::vector<OpRecord> later_;  // operations outside the first document chunk
  std::set<ChangeHash> known_hashes_;  // the heads of the documents
  bool any_document_ = false;
  std::unique_ptr<OpSet> ops_ = std::make_unique<OpSet>();
};

void Loader::adopt_or_append(SecretBuffer& pool, std::span<const std::uint8_t> column) {
  if (pool.empty() && !column.empty()) {
    for (SecretBuffer& b : inflated_) {
      if (b.data() == column.data() && b.size() == column.size()) {
        pool = std::move(b);  // the bytes stay where they are: spans into them stay valid
        return;
      }
    }
  }
  pool.append(column);
}

std::expected<void, AutomergeError> Loader::charge(std::uint64_t n, std::uint64_t unit_bytes) {
  const std::uint64_t limit = item_limit(column_bytes_);
  if (n > limit || items_charged_ > limit - n)
    return std::unexpected(err(AutomergeErrorKind::TooLarge, "too many operations"));
  items_charged_ += n;
  return state_.take(n, unit_bytes);
}

std::expected<std::uint32_t, AutomergeError> Loader::intern_actor(std::span<const std::uint8_t> id) {
  std::string key(reinterpret_cast<const char*>(id.data()), id.size());
  auto [it, inserted] = actor_ids_.emplace(key, static_cast<std::uint32_t>(actor_bytes_.size()));
  if (inserted) actor_bytes_.push_back(std::move(key));
  return it->second;
}

std::expected<void, AutomergeError> Loader::parse_document(std::span<const std::uint8_t> contents,
                                                           ParsedDocument& doc) {
  FieldReader r(contents);
  auto actor_count = r.uleb();
  if (!actor_count) return std::unexpected(actor_count.error());
  if (*actor_count > contents.size()) return std::unexpected(err(AutomergeErrorKind::Truncated, "actor list cut short"));
  for (std::uint64_t i = 0; i < *actor_count; ++i) {
    auto id = r.length_prefixed();
    if (!id) return std::unexpected(id.error());
    auto g = intern_actor(*id);
    if (!g) return std::unexpected(g.error());
    doc.actors.push_back(*g);
  }
  auto head_count = r.uleb();
  if (!head_count) return std::unexpected(head_count.error());
  if (*head_count > contents.size() / 32) return std::unexpected(err(AutomergeErrorKind::Truncated, "heads cut short"));
  for (std::uint64_t i = 0; i < *head_count; ++i) {
    auto h = r.bytes(32);
    if (!h) return std::unexpected(h.error());
    ChangeHash hash;
    std::memcpy(hash.data(), h->data(), 32);
    doc.heads.push_back(hash);
  }
  auto change_layout = r.column_layout();
  if (!change_layout) return std::unexpected(change_layout.error());
  auto op_layout = r.column_layout();
  if (!op_layout) return std::unexpected(op_layout.error());
  auto change_columns = r.column_data(*change_layout, budget_, inflated_);
  if (!change_columns) return std::unexpected(change_columns.error());
  auto op_columns = r.column_data(*op_layout, budget_, inflated_);
  if (!op_columns) return std::unexpected(op_columns.error());
  doc.change_columns = std::move(*change_columns);
  doc.op_columns = std::move(*op_columns);
  column_bytes_ += decoded_bytes(doc.change_columns, kChangeSpecs) + decoded_bytes(doc.op_columns, kOpSpecs);
  // What follows (the indices of the heads among the changes) is not needed to read the state.
  return {};
}

std::expected<void, AutomergeError> Loader::parse_change(const Chunk& chunk, ParsedChange& change) {
  FieldReader r(chunk.contents);
  change.hash = chunk.hash;
  auto dep_count = r.uleb();
  if (!dep_count) return std::unexpected(dep_count.error());
  if (*dep_count > chunk.contents.size() / 32) return std::unexpected(err(AutomergeErrorKind::Truncated, "dependencies cut short"));
  for (std::uint64_t i = 0; i < *dep_count; ++i) {
    auto h = r.bytes(32);
    if (!h) return std::unexpected(h.error());
    ChangeHash hash;
    std::memcpy(hash.data(), h->data(), 32);
    change.deps.push_back(hash);
  }
  auto author = r.length_prefixed();
  if (!author) return std::unexpected(author.error());
  auto seq = r.uleb();
  if (!seq) return std::unexpected(seq.error());
  auto start_op = r.uleb();
  if (!start_op) return std::unexpected(start_op.error());
  auto time = r.sleb();
  if (!time) return std::unexpected(time.error());
  auto message = r.length_prefixed();
  if (!message) return std::unexpected(message.error());
  auto other_count = r.uleb();
  if (!other_count) return std::unexpected(other_count.error());
  if (*other_count > chunk.contents.size()) return std::unexpected(err(AutomergeErrorKind::Truncated, "actor list cut short"));
  auto a = intern_actor(*author);
  if (!a) return std::unexpected(a.error());
  change.actors.push_back(*a);
  for (std::uint64_t i = 0; i < *other_count; ++i) {
    auto id = r.length_prefixed();
    if (!id) return std::unexpected(id.error());
    auto g = intern_actor(*id);
    if (!g) return std::unexpected(g.error());
    change.actors.push_back(*g);
  }
  auto layout = r.column_layout();
  if (!layout) return std::unexpected(layout.error());
  auto columns = r.column_data(*layout, budget_, inflated_);
  if (!columns) return std::unexpected(columns.error());
  change.op_columns = std::move(*columns);
  column_bytes_ += decoded_bytes(change.op_columns, kOpSpecs);
  change.seq = *seq;
  change.start_op = *start_op;
  if (change.seq == 0 || change.seq > UINT32_MAX) return std::unexpected(bad_ops("invalid change sequence number"));
  if (change.start_op == 0 || change.start_op > UINT32_MAX) return std::unexpected(bad_ops("counter too large"));
  // The rest is extra bytes, kept by Automerge but without meaning for the state.
  return {};
}

std::expected<void, AutomergeError> Loader::read_document_changes(const ParsedDocument& doc,
                                                                  std::vector<std::uint64_t>& max_ops) {
  const auto& c = doc.change_columns;
  std::uint64_t count = 0;
  ColumnError ce = ColumnError::None;
  if (!count_rle_items<column_detail::UlebValue>(find_column(c, kChActor), UINT32_MAX, &count, &ce))
    return std::unexpected(column_error(ce));
  auto charged = charge(count, kChangeBytes);
  if (!charged) return charged;
  UintDecoder actor(find_column(c, kChActor));
  DeltaDecoder seq(find_column(c, kChSeq));
  DeltaDecoder max_op(find_column(c, kChMaxOp));
  DeltaDecoder time(find_column(c, kChTime));
  StringDecoder message(find_column(c, kChMessage));
  UintDecoder deps_group(find_column(c, kChDepsGroup));
  DeltaDecoder deps_index(find_column(c, kChDepsIndex));
  ValueDecoder extra(find_column(c, kChExtraMeta), find_column(c, kChExtraRaw));
  max_ops.assign(doc.actors.size(), 0);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t a = 0;
    std::int64_t s = 0, m = 0, t = 0;
    Bytes msg;
    std::uint64_t groups = 0;
    RawValue x;
    bool null_a = false, null_s = false, null_m = false, null_t = false, null_msg = false, null_g = false;
    if (!actor.next(&a, &null_a)) return std::unexpected(column_error(actor.error()));
    if (!seq.next(&s, &null_s)) return std::unexpected(column_error(seq.error()));
    if (!max_op.next(&m, &null_m)) return std::unexpected(column_error(max_op.error()));
    if (!time.next(&t, &null_t)) return std::unexpected(column_error(time.error()));
    if (!message.next(&msg, &null_msg)) return std::unexpected(column_error(message.error()));
    if (!deps_group.next(&groups, &null_g)) return std::unexpected(column_error(deps_group.error()));
    if (!extra.next(&x)) return std::unexpected(column_error(extra.error()));
    if (null_a || a >= doc.actors.size()) return std::unexpected(bad_ops("change by an unknown actor"));
    if (null_s || s < 1 || s > UINT32_MAX) return std::unexpected(bad_ops("invalid change sequence number"));
    if (null_m || m < 0 || m > UINT32_MAX) return std::unexpected(bad_ops("invalid max op"));
    if (null_g) groups = 0;
    auto dep_charge = charge(groups, 0);
    if (!dep_charge) return dep_charge;
    for (std::uint64_t d = 0; d < groups; ++d) {
      std::int64_t index = 0;
      bool null_i = false;
      if (!deps_index.next(&index, &null_i)) return std::unexpected(column_error(deps_index.error()));
      if (null_i || index < 0 || static_cast<std::uint64_t>(index) >= count)
        return std::unexpected(bad_ops("dependency on an unknown change"));
    }
    max_ops[a] = std::max<std::uint64_t>(max_ops[a], static_cast<std::uint64_t>(m));
    known_changes_.emplace(doc.actors[a], static_cast<std::uint64_t>(s));
  }
  if (!actor.done() || !seq.done() || !max_op.done() || !time.done() || !message.done() ||
      !deps_group.done() || !deps_index.done() || !extra.done())
    return std::unexpected(err(AutomergeErrorKind::BadColumn, "change columns of unequal lengths"));
  return {};
}

template <class Sink>
std::expected<void, AutomergeError> Loader::decode_ops(const std::vector<Column>& c,
                                                       const std::vector<std::uint32_t>& actors,
                                                       bool document, std::uint64_t start_op,
                                                       const std::vector<std::uint64_t>* max_ops,
                                                       std::uint64_t op_bytes, bool typed_runs,
                                                       Sink&& sink) {
  std::uint64_t count = 0;
  ColumnError ce = ColumnError::None;
  if (!count_rle_items<column_detail::UlebValue>(find_column(c, kAction), UINT32_MAX, &count, &ce))
    return std::unexpected(column_error(ce));
  auto charged = charge(count, op_bytes);
  if (!charged) return charged;
  if (!document && start_op + count - (count == 0 ? 0 : 1) > UINT32_MAX)
    return std::unexpected(bad_ops("counter too large"));

  OpSet& set = *ops_;
  const std::span<const std::uint8_t> key_column = find_column(c, kKeyStr);
  const std::span<const std::uint8_t> raw_column = find_column(c, kValRaw);
  const std::size_t key_base = set.key_pool().size();
  const std::size_t value_base = set.value_pool().size();
  if (key_base + key_column.size() > UINT32_MAX || value_base + raw_column.size() > UINT32_MAX)
    return std::unexpected(err(AutomergeErrorKind::TooLarge, "document too large"));
  set.key_pool().append(key_column);
  adopt_or_append(set.value_pool(), raw_column);

  UintDecoder obj_actor(find_column(c, kObjActor));
  UintDecoder obj_ctr(find_column(c, kObjCtr));
  UintDecoder key_actor(find_column(c, kKeyActor));
  DeltaDecoder key_ctr(find_column(c, kKeyCtr));
  StringDecoder key_str(key_column);
  UintDecoder id_actor(document ? find_column(c, kIdActor) : std::span<const std::uint8_t>{});
  DeltaDecoder id_ctr(document ? find_column(c, kIdCtr) : std::span<const std::uint8_t>{});
  BoolDecoder insert(find_column(c, kInsert));
  UintDecoder action(find_column(c, kAction));
  ValueDecoder value(find_column(c, kValMeta), raw_column);
  UintDecoder ref_group(find_column(c, document ? kSuccGroup : kPredGroup));
  UintDecoder ref_actor(find_column(c, document ? kSuccActor : kPredActor));
  DeltaDecoder ref_ctr(find_column(c, document ? kSuccCtr : kPredCtr));
  BoolDecoder expand(find_column(c, kExpand));
  StringDecoder mark_name(find_column(c, kMarkName));

  auto actor_of = [&](std::uint64_t local, std::uint32_t* global) {
    if (local >= actors.size()) return false;
    *global = actors[static_cast<std::size_t>(local)];
    return true;
  };
  auto column_fail = [&](ColumnError e) { return std::unexpected(column_error(e)); };

  // Characters typed in order after `op` (an insertion just stored, `ia` its actor's local
  // index): while every column repeats, ids and references stepping by one, the next
  // operations are the same character typed again, so they are stored as a whole and their
  // items skipped. Returns how many were taken, at most `left`.
  auto take_typed_run = [&](const OpRecord& op, std::uint64_t ia, std::uint64_t left) -> std::uint64_t {
    if (max_ops == nullptr || !op.insert || op.value.action != Action::Set ||
        op.value.type != static_cast<std::uint8_t>(ValueType::String) || op.value.length == 0 ||
        op.refs_count != 0 || op.key_is_string || op.key_element.actor != op.id.actor ||
        op.key_element.counter + 1 != op.id.counter)
      return 0;
    std::uint64_t n = std::min(left, (*max_ops)[static_cast<std::size_t>(ia)] - op.id.counter);
    for (const std::uint64_t same :
         {obj_actor.repeats(), obj_ctr.repeats(), key_actor.repeats(), key_ctr.repeats_step(1),
          key_str.repeats(), id_actor.repeats(), id_ctr.repeats_step(1), insert.repeats(),
          action.repeats(), value.repeats(op.value.length), ref_group.repeats(), expand.repeats(),
          mark_name.repeats()})
      n = std::min(n, same);
    if (n == 0 || !set.append_typed_after(op, n)) return 0;
    obj_actor.skip(n);
    obj_ctr.skip(n);
    key_actor.skip(n);
    key_ctr.skip(n, 1);
    key_str.skip(n);
    id_actor.skip(n);
    id_ctr.skip(n, 1);
    insert.skip(n);
    action.skip(n);
    value.skip(n, op.value.length);
    ref_group.skip(n);
    expand.skip(n);
    mark_name.skip(n);
    return n;
  };

  std::vector<OpId>& refs = set.refs();
  for (std::uint64_t i = 0; i < count; ++i) {
    OpRecord op;
    std::uint64_t oa = 0, oc = 0, ka = 0, ia = 0, act = 0, groups = 0;
    std::int64_t kc = 0, ic = 0;
    Bytes ks, mn;
    bool n_oa, n_oc, n_ka, n_kc, n_ks, n_ia = false, n_ic = false, n_act, n_g, n_mn, ins = false, exp = false;
    RawValue v;
    if (!obj_actor.next(&oa, &n_oa)) return column_fail(obj_actor.error());
    if (!obj_ctr.next(&oc, &n_oc)) return column_fail(obj_ctr.error());
    if (!key_actor.next(&ka, &n_ka)) return column_fail(key_actor.error());
    if (!key_ctr.next(&kc, &n_kc)) return column_fail(key_ctr.error());
    if (!key_str.next(&ks, &n_ks)) return column_fail(key_str.error());
    if (document) {
      if (!id_actor.next(&ia, &n_ia)) return column_fail(id_actor.error());
      if (!id_ctr.next(&ic, &n_ic)) return column_fail(id_ctr.error());
    }
    if (!insert.next(&ins)) return column_fail(insert.error());
    if (!action.next(&act, &n_act)) return column_fail(action.error());
    if (!value.next(&v)) return column_fail(value.error());
    if (!ref_group.next(&groups, &n_g)) return column_fail(ref_group.error());
    if (!expand.next(&exp)) return column_fail(expand.error());
    if (!mark_name.next(&mn, &n_mn)) return column_fail(mark_name.error());

    // Object.
    if (n_oa != n_oc) return std::unexpected(bad_ops("half an object id"));
    if (!n_oa) {
      if (oc == 0 || oc > UINT32_MAX || !actor_of(oa, &op.obj.actor)) return std::unexpected(bad_ops("invalid object id"));
      op.obj.counter = static_cast<std::uint32_t>(oc);
    }
    // Key.
    if (!n_ks) {
      op.key_is_string = true;
      op.key_offset = static_cast<std::uint32_t>(key_base + static_cast<std::size_t>(ks.data - key_column.data()));
      op.key_length = static_cast<std::uint32_t>(ks.size);
    } else {
      if (n_kc) return std::unexpected(bad_ops("operation without a key"));
      if (kc < 0 || kc > UINT32_MAX) return std::unexpected(bad_ops("invalid element id"));
      if (kc != 0) {
        if (n_ka || !actor_of(ka, &op.key_element.actor)) return std::unexpected(bad_ops("invalid element id"));
        op.key_element.counter = static_cast<std::uint32_t>(kc);
      }
    }
    // Id.
    if (document) {
      if (n_ia || n_ic || ic < 1 || ic > UINT32_MAX || !actor_of(ia, &op.id.actor))
        return std::unexpected(bad_ops("invalid operation id"));
      op.id.counter = static_cast<std::uint32_t>(ic);
      if (max_ops != nullptr && static_cast<std::uint64_t>(ic) > (*max_ops)[static_cast<std::size_t>(ia)])
        return std::unexpected(bad_ops("operation outside its changes (mismatching heads)"));
    } else {
      op.id = OpId{static_cast<std::uint32_t>(start_op + i), actors[0]};
    }
    op.insert = ins;
    if (n_act || act > 7) return std::unexpected(bad_ops("unrecognized action"));
    op.value.action = static_cast<Action>(act);
    op.value.type = v.type;
    switch (static_cast<ValueType>(v.type)) {
      case ValueType::Uint: op.value.payload = v.uint_value; break;
      case ValueType::Int:
      case ValueType::Counter:
      case ValueType::Timestamp: op.value.payload = static_cast<std::uint64_t>(v.int_value); break;
      case ValueType::Float: std::memcpy(&op.value.payload, &v.float_value, 8); break;
      default:
        op.value.payload = value_base + v.offset;
        op.value.length = static_cast<std::uint32_t>(v.length);
        break;
    }
    if (op.value.action == Action::Increment) {
      if (v.type == static_cast<std::uint8_t>(ValueType::Uint)) op.value.payload = v.uint_value;
      else if (v.type != static_cast<std::uint8_t>(ValueType::Int)) return std::unexpected(bad_ops("increment without an integer"));
    }
    if (op.value.action == Action::Mark) {
      op.mark_begin = !n_mn;
      op.value.type = op.mark_begin ? 1 : 0;
    }
    // Successors or predecessors.
    if (n_g) groups = 0;
    if (groups > 0) {
      auto ref_charge = charge(groups, kReferenceBytes);
      if (!ref_charge) return std::unexpected(ref_charge.error());
      op.refs_offset = static_cast<std::uint32_t>(refs.size());
      op.refs_count = static_cast<std::uint32_t>(groups);
      for (std::uint64_t g = 0; g < groups; ++g) {
        std::uint64_t ra = 0;
        std::int64_t rc = 0;
        bool n_ra = false, n_rc = false;
        if (!ref_actor.next(&ra, &n_ra)) return column_fail(ref_actor.error());
        if (!ref_ctr.next(&rc, &n_rc)) return column_fail(ref_ctr.error());
        OpId ref;
        if (n_ra || n_rc || rc < 1 || rc > UINT32_MAX || !actor_of(ra, &ref.actor))
          return std::unexpected(bad_ops("invalid operation reference"));
        ref.counter = static_cast<std::uint32_t>(rc);
        refs.push_back(ref);
      }
    }
    op.refs_are_successors = document;
    auto r = sink(op);
    if (!r) return r;
    if (typed_runs) i += take_typed_run(op, ia, count - 1 - i);
  }
  if (!obj_actor.done() || !obj_ctr.done() || !key_actor.done() || !key_ctr.done() ||
      !key_str.done() || !id_actor.done() || !id_ctr.done() || !insert.done() || !action.done() ||
      !value.done() || !ref_group.done() || !ref_actor.done() || !ref_ctr.done() ||
      !expand.done() || !mark_name.done())
    return std::unexpected(err(AutomergeErrorKind::BadColumn, "operation columns of unequal lengths"));
  return {};
}

// The operations of a chunk's columns (0 when the action column is malformed: decode_ops
// reports that).
std::uint64_t count_operations(const std::vector<Column>& columns) {
  std::uint64_t count = 0;
  ColumnError ce = ColumnError::None;
  if (!count_rle_items<column_detail::UlebValue>(find_column(columns, kAction), UINT32_MAX, &count, &ce)) return 0;
  return count;
}

// Step 1: every chunk's framing, checksum, fields and column layout.
std::expected<void, AutomergeError> Loader::parse_chunks() {
  std::size_t offset = 0;
  while (offset < bytes_.size()) {
    std::size_t consumed = 0;
    SecretBuffer inflated;
    auto chunk = read_chunk(bytes_.subspan(offset), &consumed, budget_, inflated);
    if (!chunk) return std::unexpected(chunk.error());
    if (!inflated.empty()) inflated_.push_back(std::move(inflated));
    offset += consumed;
    ParsedChunk parsed;
    if (chunk->type == ChunkType::Document) {
      parsed.is_document = true;
      auto ok = parse_document(chunk->contents, parsed.document);
      if (!ok) return std::unexpected(ok.error());
    } else {
      auto ok = parse_change(*chunk, parsed.change);
      if (!ok) return std::unexpected(ok.error());
    }
    chunks_.push_back(std::move(parsed));
  }
  return {};
}

// Step 2: operation ids compare by counter, then by actor id bytes.
void Loader::rank_actors() {
  std::vector<std::uint32_t> order(actor_bytes_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return actor_bytes_[a] < actor_bytes_[b]; });
  std::vector<std::uint32_t> ranks(actor_bytes_.size());
  for (std::uint32_t r = 0; r < order.size(); ++r) ranks[order[r]] = r;
  ops_->set_actor_ranks(std::move(ranks));
}

// Step 3: documents, their change metadata and then their operations. The first chunk, when
// it is a document, is stored in its own order; the others' operations go to later_.
std::expected<void, AutomergeError> Loader::load_documents() {
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    if (!chunks_[i].is_document) continue;
    any_document_ = true;
    const ParsedDocument& doc = chunks_[i].document;
    for (const ChangeHash& h : doc.heads) known_hashes_.insert(h);
    std::vector<std::uint64_t> max_ops;
    auto ok = read_document_changes(doc, max_ops);
    if (!ok) return std::unexpected(ok.error());
    const bool first = i == 0;
    if (first) ops_->expect_operations(std::min(count_operations(doc.op_columns), item_limit(column_bytes_)));
    auto decoded = first ? decode_ops(doc.op_columns, doc.actors, true, 0, &max_ops, 0, true,
                                      [&](const OpRecord& op) { return ops_->append(op); })
                         : decode_ops(doc.op_columns, doc.actors, true, 0, &max_ops, kOtherOpBytes, false,
                                      [&](const OpRecord& op) -> std::expected<void, AutomergeError> {
                                        later_.push_back(op);
                                        return {};
                                      });
    if (!decoded) return std::unexpected(decoded.error());
  }
  return {};
}

// Step 4: change chunks. The ones already present are skipped; the dependencies of the others
// are checked and their operations go to later_.
std::expected<void, AutomergeError> Loader::load_changes() {
  std::set<ChangeHash> change_hashes;
  for (const ParsedChunk& c : chunks_)
    if (!c.is_document) change_hashes.insert(c.change.hash);
  std::set<ChangeHash> applied;
  for (const ParsedChunk& c : chunks_) {
    if (c.is_document) continue;
    const ParsedChange& change = c.change;
    if (!applied.insert(change.hash).second) continue;
    if (!known_changes_.emplace(change.actors[0], change.seq).second) continue;
    for (const ChangeHash& dep : change.deps) {
      // A dependency inside a document chunk is known by its hash only when it is a head; the
      // others are taken to be there (a document holds the whole history before its heads).
      if (!change_hashes.contains(dep) && !known_hashes_.contains(dep) && !any_document_)
        return std::unexpected(err(AutomergeErrorKind::MissingDependencies, "a change's dependencies are missing"));
    }
    auto decoded = decode_ops(change.op_columns, change.actors, false, change.start_op, nullptr,
                              kOtherOpBytes, false,
                              [&](const OpRecord& op) -> std::expected<void, AutomergeError> {
                                later_.push_back(op);
                                return {};
                              });
    if (!decoded) return std::unexpected(decoded.error());
  }
  return {};
}

// Step 5: the operations outside the first document, in operation-id order.
std::expected<void, AutomergeError> Loader::apply_later() {
  if (later_.empty()) return {};
  std::vector<std::uint32_t> by_id(later_.size());
  std::iota(by_id.begin(), by_id.end(), 0u);
  // Equal ids keep their order: the index breaks the tie. (Not stable_sort: with GCC 12's
  // library it makes clang warn about a deprecated helper inside that library.)
  std::sort(by_id.begin(), by_id.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (ops_->less(later_[a].id, later_[b].id)) return true;
    if (ops_->less(later_[b].id, later_[a].id)) return false;
    return a < b;
  });
  for (std::uint32_t index : by_id) {
    auto ok = ops_->apply(later_[index]);
    if (!ok) return std::unexpected(ok.error());
  }
  return {};
}

std::expected<std::unique_ptr<OpSet>, AutomergeError> Loader::run() {
  struct WipeOnExit {  // the records hold decoded values
    std::vector<OpRecord>& records;
    ~WipeOnExit() {
      if (!records.empty()) secure_wipe(records.data(), records.size() * sizeof(OpRecord));
    }
  } wipe_later{later_};
  auto parsed = parse_chunks();
  if (!parsed) return std::unexpected(parsed.error());
  rank_actors();
  ops_->set_budget(&state_);  // the state counts what it stores
  auto documents = load_documents();
  if (!documents) return std::unexpected(documents.error());
  auto changes = load_changes();
  if (!changes) return std::unexpected(changes.error());
  auto applied = apply_later();
  if (!applied) return std::unexpected(applied.error());
  auto finished = ops_->finish();
  if (!finished) return std::unexpected(finished.error());
  ops_->set_budget(nullptr);  // the loader ends here
  return std::move(ops_);
}

}  // namespace

std::uint64_t item_limit(std::uint64_t column_bytes) {
  return kItemsPerColumnByte * column_bytes + kItemsFree;
}

std::expected<std::unique_ptr<OpSet>, AutomergeError> load_op_set(std::span<const std::uint8_t> bytes) {
  Loader loader(bytes);
  return loader.run();
}

}  // namespace vorn::automerge
