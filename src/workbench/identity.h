// Who makes a request, and which workspace that selects.
#pragma once

#include <string>

#include <boost/describe/class.hpp>

namespace velk::workbench {

// The JSON form is {username, role}; the owner key selects the workspace
// ("local", "operator" or "account:<lower-case name>") and is never sent.
struct identity {
  std::string username;
  std::string role;
  std::string owner;
};

// What the JSON form of an identity carries.
struct identityView {
  std::string username;
  std::string role;
};
BOOST_DESCRIBE_STRUCT(identityView, (), (username, role))

inline identityView publicForm(const identity& id) { return {id.username, id.role}; }

// Without access control every caller is the local administrator.
inline identity localIdentity() { return {"", "admin", "local"}; }

inline bool isAdmin(const identity& id) { return id.role == "admin"; }
inline bool canPublish(const identity& id) { return id.role == "admin" || id.role == "operator"; }

}  // namespace velk::workbench
