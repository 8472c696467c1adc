// Named mailboxes on the main thread, fed by one queue that any thread may post
// to.
//
// An object that lives on the main thread publishes a Mailbox under a name and
// keeps the returned registration for as long as the name should stay
// published; destroying the registration gives the name back. Any thread may
// then post a message to that name. A post never waits: the message joins one
// process-wide queue, drained in posting order by a source on the GLib default
// main context, and the mailbox is looked up by name only when the message's
// turn comes. So a message never reaches a mailbox that was destroyed in the
// meantime; a message whose name is not published at delivery (or is empty) is
// simply destroyed, on the main thread, and its destructor frees what it
// carries.
//
// Registration, unregistration and delivery happen on the main thread. Nothing
// here leaves the process.
#pragma once

#include <memory>
#include <string>

namespace qor::platform {

// One message in flight. The queue owns it until it is destroyed, right after
// delivery or instead of it.
class QueuedMessage {
 public:
  virtual ~QueuedMessage() = default;
};

class Mailbox {
 public:
  // Main thread. The queue destroys the message after this returns; take out
  // of it what should outlive the delivery.
  virtual void Receive(QueuedMessage& message) = 0;

 protected:
  ~Mailbox() = default;
};

// Keeps a mailbox published under its name while it lives.
class MailboxRegistration {
 public:
  ~MailboxRegistration();
  MailboxRegistration(const MailboxRegistration&) = delete;
  MailboxRegistration& operator=(const MailboxRegistration&) = delete;

  const std::string& name() const { return m_name; }

 private:
  friend std::unique_ptr<MailboxRegistration> RegisterMailbox(const std::string&, Mailbox&);
  explicit MailboxRegistration(std::string name) : m_name(std::move(name)) {}

  std::string m_name;
};

// Main thread. Publishes the mailbox under the name; null when the name is
// empty or already published.
std::unique_ptr<MailboxRegistration> RegisterMailbox(const std::string& name, Mailbox& mailbox);

// Any thread. Queues the message for the mailbox published under `name` when
// the main context gets to it.
void PostToMailbox(std::string name, std::unique_ptr<QueuedMessage> message);

}  // namespace qor::platform
