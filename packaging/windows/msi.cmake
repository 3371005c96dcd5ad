# Builds the agent's Windows Installer package from tintcheck-agent.wxs:
#   cmake -DVERSION=1.3.0 -DAGENT=... -DCLIENT=... -DLICENSE=... -DOUTPUT=....msi -P msi.cmake
# wixl makes the package; msibuild then adds the service's recovery settings, for which wixl has no
# element. Needs wixl and msibuild (Debian: wixl, msitools).
foreach(input VERSION AGENT CLIENT LICENSE OUTPUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "msi.cmake needs -D${input}=...")
  endif()
endforeach()
find_program(WIXL wixl)
find_program(MSIBUILD msibuild)
if(NOT WIXL OR NOT MSIBUILD)
  message(FATAL_ERROR "the Windows installer needs wixl and msibuild: apt-get install wixl msitools")
endif()

# The service's name, which the agent's program gives the service manager; the firewall rule bears
# it too.
set(service tintCHECK_AutoDiscover)
# The product across all its versions: never change it, or an upgrade becomes a second product.
set(upgrade_code 0D2E3C5A-6B1F-4C8E-9A7D-3E5F1B2C4A68)
# One product code for each version, the same on every build of it: a rebuilt package of an
# installed version is that version again, not a second entry beside it.
string(UUID product_code NAMESPACE ${upgrade_code} NAME ${VERSION} TYPE SHA1 UPPER)

# wixl takes sources by relative name: the files sit in a folder of their own under the names
# they are installed with.
get_filename_component(output "${OUTPUT}" ABSOLUTE)
set(staging "${output}.files")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}")
file(COPY_FILE "${AGENT}" "${staging}/tintCHECK_AutoDiscover.exe")
file(COPY_FILE "${CLIENT}" "${staging}/tintcheck.exe")
file(COPY_FILE "${LICENSE}" "${staging}/LICENSE")
file(REMOVE "${output}")
execute_process(
  COMMAND "${WIXL}" --arch x64 -D Version=${VERSION} -D Service=${service} -D ProductCode=${product_code} -D UpgradeCode=${upgrade_code}
          -o "${output}" "${CMAKE_CURRENT_LIST_DIR}/tintcheck-agent.wxs"
  WORKING_DIRECTORY "${staging}" COMMAND_ERROR_IS_FATAL ANY)

# After a crash the agent stops with a service-specific exit code: the failure flag makes the
# service manager count that as a failure, and the actions restart it after 5 s, 5 s, then 30 s,
# the count starting afresh after a day without one. Event 5: on install and on repair.
# MsiConfigureServices applies both tables once InstallServices has made the service.
set(tables
  "CREATE TABLE `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Event` SHORT NOT NULL, `ResetPeriod` LONG, `RebootMessage` CHAR(255) LOCALIZABLE, `Command` CHAR(255) LOCALIZABLE, `Actions` CHAR(255), `DelayActions` CHAR(255), `Component_` CHAR(72) NOT NULL PRIMARY KEY `MsiServiceConfigFailureActions`)"
  "INSERT INTO `MsiServiceConfigFailureActions` (`MsiServiceConfigFailureActions`, `Name`, `Event`, `ResetPeriod`, `Actions`, `DelayActions`, `Component_`) VALUES ('AgentRestarts', '${service}', 5, 86400, '1[~]1[~]1', '5000[~]5000[~]30000', 'Agent')"
  "CREATE TABLE `MsiServiceConfig` (`MsiServiceConfig` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, `Event` SHORT NOT NULL, `ConfigType` LONG NOT NULL, `Argument` CHAR(255), `Component_` CHAR(72) NOT NULL PRIMARY KEY `MsiServiceConfig`)"
  # ConfigType 4: the failure actions flag.
  "INSERT INTO `MsiServiceConfig` (`MsiServiceConfig`, `Name`, `Event`, `ConfigType`, `Argument`, `Component_`) VALUES ('AgentFailureFlag', '${service}', 5, 4, '1', 'Agent')"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('MsiConfigureServices', 5850)"
  # wixl writes Execute="rollback" actions as immediate ones, which would run at once on every
  # install. 3442: a program named by a property (50), its exit status ignored (0x40), in the
  # rollback script (0x100 | 0x400), as the system (0x800).
  "UPDATE `CustomAction` SET `Type` = 3442 WHERE `Action` = 'FirewallRuleAddUndo' OR `Action` = 'FirewallRuleDeleteUndo'"
  # wixl writes an expandable registry value as a plain string: #% makes it REG_EXPAND_SZ, as the
  # event log wants its message file.
  "UPDATE `Registry` SET `Value` = '#%[#AgentProgram]' WHERE `Name` = 'EventMessageFile'")
foreach(query IN LISTS tables)
  execute_process(COMMAND "${MSIBUILD}" "${output}" -q "${query}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(REMOVE_RECURSE "${staging}")
