# The model sources of the framework: transfer, user, device and account records and their
# managers, with the state manager's calls they make into the core.
list(APPEND VORN_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinAccountManager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinAccountReferral.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinAccountReferralActions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinAccountUsageQuota.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinDevice.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinDeviceInformation.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinDeviceManager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinExternalAccount.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinExternalAccountsManager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinLinkTransaction.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinLinkTransactionManager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinModelSupport.h
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinPeerTransaction.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinPeerTransactionManager.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinPropertyList.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinPropertyList.h
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinStateManager+Account.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinStateManager+Devices.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinStateManager+Transactions.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinStateManager+Users.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinTransaction.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinUser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/PelorinUserManager.cpp
)
