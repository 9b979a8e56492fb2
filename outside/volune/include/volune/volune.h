#pragma once

#include <volune/Account.h>
#include <volune/AddressBookContact.h>
#include <volune/Device.h>
#include <volune/ExternalAccount.h>
