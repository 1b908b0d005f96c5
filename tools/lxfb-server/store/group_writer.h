#ifndef LXFB_SERVER_GROUP_WRITER_H
#define LXFB_SERVER_GROUP_WRITER_H

#include <string>
#include <vector>

#include "store/group_rollup.h"
#include "store/record_store.h"

namespace lxfb_server {

// What a store contributes to the group committer: one connection to its
// database and the statements that write a group. The committer owns the
// queue, the threads, the reconnecting and the answers; each of its threads
// drives one writer, never shared.
class GroupWriter {
public:
    virtual ~GroupWriter() = default;

    // Whether a group may be trusted to the connection now; one the database
    // closed meanwhile (a restart) is dropped.
    virtual bool Alive() = 0;
    // (Re)connects; false with `error` while the database cannot be reached.
    virtual bool Connect(std::string& error) = 0;
    // Stores `group` as one transaction and sets the result of every batch. A
    // batch the database refuses fails alone: the group is run again one batch
    // at a time. `rollup` (cleared first) receives what committed.
    virtual void Write(const std::vector<PendingBatch*>& group, GroupRollup& rollup) = 0;
    // Adds `rollup` to the status page's tables in a transaction of its own.
    virtual bool WriteRollup(const GroupRollup& rollup, std::string& error) = 0;
};

}  // namespace lxfb_server

#endif
